#!/bin/sh
# run_test.sh HOME_DIR PROGRAM [ARGS...]: runs one test in a fresh profile and temp folder.
home=$1
shift
rm -rf "$home"
mkdir -p "$home/tmp"
USERPROFILE=$home
HOME=$home
TMPDIR=$home/tmp
KORVANE_TEST_HOME=$home
export USERPROFILE HOME TMPDIR KORVANE_TEST_HOME
cd "$home" || exit 1
exec "$@"
