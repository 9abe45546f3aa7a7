#!/bin/sh
# check_demo.sh REPO BIN_DIR: runs `xvfb-run scripts/demo` three times. Each time it adds one of the
# two addresses the demo prints through the window's add dialog (the test hook KORVANE_PROBE_ADD clicks as a user would)
# and lets it record a few seconds, then ends it: as Ctrl-C in its terminal does (SIGINT to the
# whole group, the virtual display's server included, so the display goes away while the recorder
# ends), by SIGHUP to the recorder alone (its terminal closed), and by ending the display alone (a
# desktop session that ends). Each time the recording entry must be finished, with its file on
# disk, before the recorder is gone.
set -eu
repo=$1
bin=$2
work=$(mktemp -d)
out=""
group=""
fail() { echo "FAIL: $*" >&2; [ -z "$out" ] || cat "$out" >&2 2>/dev/null || true; exit 1; }
cleanup() {
    [ -z "$group" ] || kill -KILL "-$group" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# run_demo NAME END URL: END is ctrl-c, sighup or display-gone.
run_demo() {
    name=$1
    end=$2
    url=$3
    profile=$work/$name/profile
    pidfile=$work/$name/demo.pid
    out=$work/$name/demo.out
    # A run-time folder of its own, so that no other recorder on this machine counts as the running one.
    mkdir -p "$work/$name"
    mkdir -m 700 "$work/$name/run" "$work/$name/tmp"
    # A session of its own stands for the terminal: its process group is what Ctrl-C reaches.
    XDG_RUNTIME_DIR=$work/$name/run TMPDIR=$work/$name/tmp KORVANE_BIN_DIR=$bin KORVANE_PROBE=1 \
        KORVANE_PROBE_ADD=$url \
        setsid xvfb-run -a -s "-screen 0 1280x800x24" \
        sh -c '"$1/scripts/demo" --profile "$2" --minutes 1 > "$3" 2>&1 & echo $! > "$4"; wait $!' \
        sh "$repo" "$profile" "$out" "$pidfile" &
    runner=$!

    # Recording: the card is on and the first segment has its open entry and some data.
    i=0
    until grep -q 'probe: added .*monitoring=1' "$out" 2>/dev/null && \
          USERPROFILE=$profile "$bin/korvane-cli" history 2>/dev/null | grep -q '"status":0'; do
        i=$((i + 1))
        [ $i -lt 600 ] || fail "$name: no recording began within 60 s"
        kill -0 $runner 2>/dev/null || fail "$name: the demo ended early"
        sleep 0.1
    done
    sleep 5
    group=$(ps -o pgid= -p "$(cat "$pidfile")" | tr -d ' ')
    [ -n "$group" ] && [ "$group" != "$(ps -o pgid= -p $$ | tr -d ' ')" ] || fail "$name: no process group of its own"
    # The demo's recorder keeps its single-instance files in a run-time folder of the demo's own,
    # not in the session's, where the user's own Korvane would be found.
    pid=$(ps -o pid=,comm= -g "$group" | awk '$2 == "korvane" { print $1 }')
    [ -n "$pid" ] || fail "$name: no recorder in the demo's group"
    runtime=$(tr '\0' '\n' < "/proc/$pid/environ" | sed -n 's/^XDG_RUNTIME_DIR=//p')
    [ -n "$runtime" ] && [ "$runtime" != "$work/$name/run" ] || fail "$name: the demo uses the session's run-time folder"
    [ "$(stat -c %a "$runtime")" = 700 ] || fail "$name: the demo's run-time folder is not private"
    [ -z "$(ls -A "$work/$name/run")" ] || fail "$name: the demo left files in the session's run-time folder"
    if [ "$end" = ctrl-c ]; then
        kill -INT "-$group"
    elif [ "$end" = sighup ]; then
        recorder=$(ps -o pid=,comm= -g "$group" | awk '$2 == "korvane" { print $1 }')
        [ -n "$recorder" ] || fail "$name: no recorder in the demo's group"
        kill -HUP "$recorder"
    else
        display=$(ps -o pid=,comm= -g "$group" | awk '$2 == "Xvfb" { print $1 }')
        [ -n "$display" ] || fail "$name: no Xvfb in the demo's group"
        kill -TERM "$display"
    fi
    wait $runner || true
    [ ! -e "$runtime" ] || fail "$name: the demo's run-time folder is left behind"
    if [ "$end" = display-gone ]; then
        grep -q 'connection broke' "$out" || fail "$name: the recorder did not see its display go"
    fi
    ! grep -q 'Aborted\|Segmentation' "$out" || fail "$name: the recorder crashed on the way out"

    history=$(USERPROFILE=$profile "$bin/korvane-cli" history)
    echo "$history"
    echo "$history" | grep -q '"status":1' || fail "$name: no finished entry"
    ! echo "$history" | grep -q '"status":0' || fail "$name: an entry was left open"
    file=$(echo "$history" | sed -n 's/.*"path":"\([^"]*\)","filename":"\([^"]*\)".*"status":1.*/\1\/\2/p' | head -n 1)
    [ -s "$file" ] || fail "$name: the entry's file $file is missing"
    # Named by the default rule, date and time: the end ran with everything of the program still there.
    basename "$file" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.mp4$' || fail "$name: odd file name $file"
    ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$file" | grep -q video ||
        fail "$name: the recording has no video"
    echo "demo ok ($name): $file"
    group=""
}

run_demo ctrl-c ctrl-c https://live.douyin.com/614958372210
run_demo sighup sighup https://live.kuaishou.com/u/3xqwe7k5dhfmrsa
run_demo display-gone display-gone https://live.douyin.com/614958372210
