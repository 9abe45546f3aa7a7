#!/bin/sh
# run_test.sh HOME_DIR PROGRAM [ARGS...]: runs one test in a fresh profile and temp folder.
home=$1
shift
rm -rf "$home"
mkdir -p "$home/tmp"
USERPROFILE=$home
HOME=$home
TMPDIR=$home/tmp
export USERPROFILE HOME TMPDIR
cd "$home" || exit 1
exec "$@"
