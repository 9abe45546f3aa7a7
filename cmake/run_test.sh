#!/bin/sh
# run_test.sh HOME_DIR PROGRAM [ARGS...]: runs one test in a fresh profile and temp folder, with a
# runtime folder of its own short enough for Unix socket paths wherever the build tree lies.
home=$1
shift
rm -rf "$home"
mkdir -p "$home/tmp"
runtime=$(mktemp -d /tmp/kvt-XXXXXX) || exit 1
chmod 700 "$runtime"
USERPROFILE=$home
HOME=$home
TMPDIR=$home/tmp
XDG_RUNTIME_DIR=$runtime
KORVANE_TEST_HOME=$home
export USERPROFILE HOME TMPDIR XDG_RUNTIME_DIR KORVANE_TEST_HOME
cd "$home" || exit 1
"$@" &
child=$!
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
# wait returns early when a trapped signal arrives; wait again for the test's own status.
while :; do
    wait $child
    status=$?
    kill -0 $child 2>/dev/null || break
done
rm -rf "$runtime"
exit $status
