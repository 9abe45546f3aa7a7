#!/usr/bin/env bash
# check_setup_lock.sh REPO: scripts/setup waits while another process holds the package manager's
# lock, goes on once it is released, and when the lock stays held past the limit fails naming the
# lock instead of calling the packages missing. The locks are files of this test's own, held with
# flock (as some tools do) and with fcntl (as apt and dpkg do); apt-get, dpkg-query, sudo and cmake
# are stand-ins on PATH, so nothing of the machine's package manager is touched.
set -u
repo=$1
work=$(mktemp -d)
holder=""
setup_pid=""
cleanup() {
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
    [ -z "$setup_pid" ] || kill "$setup_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.err "$work/calls"; do
        [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
    done
    exit 1
}

# The stand-ins: every package is missing, apt-get refuses as apt does while the lock is held and
# notes each call (and whether the holder had already let go), cmake only notes its call.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
if ! flock -n "$FAKE_LOCK" true; then
    echo "E: Could not get lock $FAKE_LOCK. It is held by process 1 (apt-get)" >&2
    exit 100
fi
released=no
[ -e "$FAKE_WORK/releasing" ] && released=yes
echo "apt-get $* released=$released" >>"$FAKE_WORK/calls"
SH
cat >"$work/bin/cmake" <<'SH'
#!/bin/sh
echo "cmake $*" >>"$FAKE_WORK/calls"
SH
chmod +x "$work/bin/"*

lock=$work/lock-frontend
export FAKE_LOCK=$lock FAKE_WORK=$work

# hold KIND: a process that holds $lock (KIND flock or fcntl) until $work/go appears, then writes
# $work/releasing and lets go. Returns once the lock is held.
hold() {
    rm -f "$work/go" "$work/releasing" "$work/held"
    if [ "$1" = flock ]; then
        (
            exec 9>"$lock"
            flock 9
            : >"$work/held"
            while [ ! -e "$work/go" ]; do sleep 0.1; done
            : >"$work/releasing"
        ) &
    else
        python3 -c '
import fcntl, os, sys, time
lock, work = sys.argv[1:3]
f = open(lock, "w")
fcntl.lockf(f, fcntl.LOCK_EX)
open(work + "/held", "w").close()
while not os.path.exists(work + "/go"):
    time.sleep(0.1)
open(work + "/releasing", "w").close()
' "$lock" "$work" &
    fi
    holder=$!
    for _ in $(seq 300); do
        [ -e "$work/held" ] && return 0
        sleep 0.1
    done
    fail "the $1 lock was never taken"
}

release() {
    : >"$work/go"
    wait "$holder"
    holder=""
}

# setup LIMIT: scripts/setup with the stand-ins, the test's locks and LIMIT seconds, in the background.
setup() {
    rm -f "$work/calls" "$work/setup.err"
    env -u CI PATH="$work/bin:$PATH" KORVANE_SETUP_LOCKS="$lock:$work/absent-lock" KORVANE_SETUP_LOCK_WAIT="$1" \
        "$repo/scripts/setup" >"$work/setup.out" 2>"$work/setup.err" &
    setup_pid=$!
}

# Until the setup's standard error says TEXT (bounded).
until_said() {
    for _ in $(seq 300); do
        grep -q "$1" "$work/setup.err" && return 0
        kill -0 "$setup_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "setup never said '$1'"
}

# Real defaults when nothing is set.
# Sourced with the stand-ins on PATH too, so that a setup that runs when sourced touches nothing.
(
    unset KORVANE_SETUP_LOCKS KORVANE_SETUP_LOCK_WAIT
    PATH="$work/bin:$PATH"
    . "$repo/scripts/setup"
    [ "$KORVANE_SETUP_LOCK_WAIT" = 600 ] || exit 1
    case ":$KORVANE_SETUP_LOCKS:" in *:/var/lib/dpkg/lock-frontend:*) ;; *) exit 1 ;; esac
    case ":$KORVANE_SETUP_LOCKS:" in *:/var/lib/dpkg/lock:*) ;; *) exit 1 ;; esac
) || fail "the lock defaults are not the package manager's"

# Free lock: straight on, no waiting.
: >"$lock"
setup 30
wait "$setup_pid" || fail "setup failed with the lock free"
grep -q busy "$work/setup.err" && fail "setup waited for a free lock"
grep -q '^apt-get .* update released=no$' "$work/calls" || fail "no apt-get update"
grep -q '^apt-get .* install -y --no-install-recommends .*released=no$' "$work/calls" || fail "no apt-get install"
grep -q '^cmake --build build' "$work/calls" || fail "no build"

# Held for a moment: setup waits, and goes on once the holder lets go.
hold flock
setup 60
until_said "busy ($lock is held"
[ -e "$work/calls" ] && fail "apt-get ran while the lock was held"
release
wait "$setup_pid" || fail "setup failed after the lock was released"
grep -q "lock is free; going on" "$work/setup.err" || fail "setup did not say it goes on"
[ "$(grep -c '^apt-get .*released=yes$' "$work/calls")" = 2 ] || fail "apt-get ran before the release"
grep -q '^cmake --build build' "$work/calls" || fail "no build after the wait"
grep -q missing "$work/setup.err" && fail "setup called the packages missing"

# Held past the limit: setup fails, naming the lock, and never calls the packages missing.
hold flock
setup 1
status=0
wait "$setup_pid" || status=$?
[ $status -eq 1 ] || fail "setup ended with $status with the lock held past the limit"
grep -q "lock $lock is still held" "$work/setup.err" || fail "the message does not name the lock"
grep -q missing "$work/setup.err" && fail "setup called the packages missing"
[ -e "$work/calls" ] && fail "apt-get or cmake ran with the lock held"
release

# The fcntl lock that apt and dpkg take is seen as well, through the function setup uses.
if command -v python3 >/dev/null; then
    hold fcntl
    out=$(
        KORVANE_SETUP_LOCKS="$work/absent-lock:$lock"
        PATH="$work/bin:$PATH"
        . "$repo/scripts/setup"
        wait_for_package_lock 1 2>&1 && echo "returned while held"
        : >"$work/go"
        wait_for_package_lock 60 2>&1 || echo "failed after the release"
        [ -e "$work/releasing" ] || echo "returned before the release"
    )
    wait "$holder"
    holder=""
    case "$out" in *"returned while held"* | *"failed after"* | *"before the release"*) fail "fcntl lock: $out" ;; esac
    case "$out" in *"lock $lock is still held"*) ;; *) fail "fcntl lock not named: $out" ;; esac
else
    echo "no python3: the fcntl lock is not tried"
fi
echo "PASS"
