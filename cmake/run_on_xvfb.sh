#!/bin/sh
# run_on_xvfb.sh PROGRAM [ARGS...]: runs PROGRAM on a virtual X server of its own. The server picks
# a free display number itself and reports it (-displayfd), so tests running side by side never
# race for one; it ends with the program.
dir=$(mktemp -d) || exit 1
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
read -r display <"$dir/display"
if [ -z "$display" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    rm -rf "$dir"
    exit 1
fi
trap 'kill -TERM $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
DISPLAY=:$display
QT_QPA_PLATFORM=xcb
export DISPLAY QT_QPA_PLATFORM
"$@"
