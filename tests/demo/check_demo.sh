#!/bin/sh
# check_demo.sh REPO BIN_DIR: runs scripts/demo on a virtual display, adds the Douyin address through
# the window's add dialog (the test hook KORVANE_PROBE_ADD clicks as a user would), lets it record a
# few seconds, ends the demo with SIGTERM and checks that the recording entry was finished with its
# file on disk.
set -eu
repo=$1
bin=$2
work=$(mktemp -d)
profile=$work/profile
pidfile=$work/demo.pid
out=$work/demo.out
# A run-time folder of its own, so that no other recorder on this machine counts as the running one.
mkdir -m 700 "$work/run" "$work/tmp"
export XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
fail() { echo "FAIL: $*" >&2; cat "$out" >&2 2>/dev/null || true; exit 1; }
cleanup() {
    [ -s "$pidfile" ] && kill -TERM "$(cat "$pidfile")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

KORVANE_BIN_DIR=$bin KORVANE_PROBE=1 KORVANE_PROBE_ADD=https://live.douyin.com/614958372210 \
    xvfb-run -a -s "-screen 0 1280x800x24" \
    sh -c '"$1/scripts/demo" --profile "$2" --minutes 1 > "$3" 2>&1 & echo $! > "$4"; wait $!' \
    sh "$repo" "$profile" "$out" "$pidfile" &
runner=$!

# Recording: the card is on and the first segment has its open entry and some data.
i=0
until grep -q 'probe: added .*monitoring=1' "$out" 2>/dev/null && \
      USERPROFILE=$profile "$bin/korvane-cli" history 2>/dev/null | grep -q '"status":0'; do
    i=$((i + 1))
    [ $i -lt 600 ] || fail "no recording began within 60 s"
    kill -0 $runner 2>/dev/null || fail "the demo ended early"
    sleep 0.1
done
sleep 5
kill -TERM "$(cat "$pidfile")"
wait $runner || true

history=$(USERPROFILE=$profile "$bin/korvane-cli" history)
echo "$history"
echo "$history" | grep -q '"status":1' || fail "no finished entry"
path=$(echo "$history" | sed -n 's/.*"path":"\([^"]*\)","filename":"\([^"]*\)".*"status":1.*/\1\/\2/p' | head -n 1)
[ -s "$path" ] || fail "the entry's file $path is missing"
echo "$history" | grep -q '"status":0' && fail "an entry was left open"
ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$path" | grep -q video || fail "the recording has no video"
echo "demo ok: $path"
