#!/bin/sh
# scripts/run ended from its terminal. Ctrl-C (SIGINT to its process group, as a terminal sends it) while the
# program shows its login window ends the run with 130 and leaves nothing: no network namespace, no peer (the
# cloud stub, the broker, the device emulator), no program, no run folder. A run whose device emulator died
# quits as usual (the program's Quit) with 0 and leaves nothing either. The phone's command the demo prints
# works for the user who ran it: without sudo for root, with it under sudo, by its path from another folder.
# Without a display (DISPLAY unset, a display no X server answers, one over the network) the run refuses in
# words before it sets anything up. The program, its peers and scripts/run are the real ones, under Xvfb, in a
# PID, mount and network namespace of the test's own (what is left is what the runs started); the demo's
# files are the test's own (--demo-dir).
#   scripts-run-interrupt.sh SOURCE_DIR BUILD_DIR
# Needs root (namespaces), xvfb-run, mosquitto and ffmpeg (the demo's clip); else it skips (exit 77) saying why.
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
SRC="$1"
BUILD="$2"
SELF="$(readlink -f "$0")"
if [ -z "${QV_RUN_INT_TEST_INSIDE:-}" ]; then
    for tool in xvfb-run mosquitto ffmpeg python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps)"; exit 77; }
    done
    if [ "$(id -u)" != 0 ] || ! unshare -m -p -n -f --mount-proc true 2>/dev/null; then
        echo "SKIP: needs root (PID, mount and network namespaces)"
        exit 77
    fi
    exec env QV_RUN_INT_TEST_INSIDE=1 unshare -m -p -n -f --mount-proc "$SELF" "$@"
fi
if [ -z "${QV_RUN_INT_TEST_DISPLAY:-}" ]; then
    ip link set lo up
    mount --make-rprivate /
    mkdir -p /run/netns
    mount -t tmpfs qv-run-int-netns /run/netns
    # The displays' socket folder of our own: the machine's displays (and the sockets ended ones left) stay out.
    mount -t tmpfs -o mode=1777 qv-run-int-x11 /tmp/.X11-unix
    # Not exec: this shell stays the namespace's first process, reaping what is handed to it.
    rc=0
    QV_RUN_INT_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x800x24" "$SELF" "$@" || rc=$?
    exit "$rc"
fi

unset QT_QPA_PLATFORM SUDO_UID SUDO_USER SUDO_GID
WORK="$BUILD/scripts-run-interrupt-test"
rm -rf "$WORK"
mkdir -p "$WORK"
LOG=""
FAILED=""
fail() {
    FAILED=1
    [ -z "$LOG" ] || tail -n 40 "$LOG"
    echo "FAIL: $1"
    exit 1
}
# A command that fails outside fail() ends the test under set -e without a word: say so, with the log of
# the run under way and what was running.
trap 'rc=$?; if [ "$rc" -ne 0 ] && [ -z "$FAILED" ]; then
    [ -z "$LOG" ] || tail -n 40 "$LOG"
    ps -e -o stat= -o pid= -o args= | tail -n 30
    echo "FAIL: a step ended with $rc (the run log: ${LOG:-none})"
fi' EXIT
DEMO="$WORK/demo"
# What scripts/run adds to the phone's command for this build and demo folder.
FOLDERS=" --demo-dir $DEMO"
[ "$BUILD" = "$SRC/build" ] || FOLDERS=" --build-dir $BUILD$FOLDERS"

# The processes into $WORK/ps (ended ones not yet reaped left out), listed before they are searched: the
# search's own command line holds the words it looks for.
processes() {
    ps -e -o stat= -o pid= -o args= | awk '$1 !~ /^Z/' >"$WORK/ps"
}
# What the runs started and is still there.
left() {
    processes
    awk '/app\/tessera|qv-device-emu|qv-cloud-stub|mosquitto|scripts\/run/ {$1 = ""; print}' "$WORK/ps"
}
# The process of the run's peer whose command line holds $1.
peer() {
    processes
    awk -v w="$1" 'index($0, w) {print $2; exit}' "$WORK/ps"
}
# Checks that the run (log $1) left nothing: no process, no network namespace, no run folder.
check_nothing_left() {
    what="$(left)"
    [ -z "$what" ] || fail "$1: processes left: $what"
    [ -z "$(ls -A /run/netns)" ] || fail "$1: network namespaces left: $(ls -A /run/netns)"
    [ ! -e "$DEMO/tmp" ] || fail "$1: the run's folder was left: $(ls -A "$DEMO/tmp")"
    grep -qF "scripts/run: the demo ended" "$LOG" || fail "$1: the demo did not say it ended"
}
# The step file of run $1: the login window up, a picture of it, then quit once the test says so.
steps() {
    printf 'timeout 120\nwait login.qrImage picture\nshot login.qrImage %s\nawait %s\nquit\n' \
        "$WORK/login-$1.png" "$WORK/quit-$1" >"$WORK/steps-$1"
}
# Waits until the run $RUN shows its login window; fails when it ends first or takes over 200 s.
wait_login() {
    i=0
    until grep -qF "saved to $WORK/login-$1.png" "$LOG" 2>/dev/null; do
        kill -0 "$RUN" 2>/dev/null || fail "$1: the run ended before the login window showed"
        i=$((i + 1))
        [ "$i" -lt 2000 ] || fail "$1: no login window in 200 s"
        sleep 0.1
    done
}
# Waits up to 60 s for the run $RUN to end; its exit status in RC.
wait_end() {
    i=0
    while kill -0 "$RUN" 2>/dev/null && [ "$(ps -o stat= -p "$RUN" | cut -c1)" != Z ]; do
        i=$((i + 1))
        [ "$i" -lt 600 ] || fail "$1: the run did not end within 60 s"
        sleep 0.1
    done
    RC=0
    wait "$RUN" || RC=$?
}
# The phone's command the run printed (the line after "in another terminal:").
printed_phone() {
    sed -n '/in another terminal:/{n;s/^ *//;p;q;}' "$LOG"
}

# No display: each refused in words, before anything is set up (no demo files, no lock, no namespace). :96
# has no socket; :97 has the one a killed X server leaves, which nothing listens on.
python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("/tmp/.X11-unix/X97")'
for display in "" ":96" ":97" "localhost:10.0"; do
    case "$display" in
    "") words="no display here (DISPLAY is not set)" ;;
    :9?) words="no X server answers on the display $display" ;;
    *) words="the display localhost:10.0 is one over the network" ;;
    esac
    rm -rf "$WORK/bare"
    LOG="$WORK/bare.log"
    rc=0
    if [ -z "$display" ]; then
        env -u DISPLAY "$SRC/scripts/run" --build-dir "$BUILD" --demo-dir "$WORK/bare" --no-build >"$LOG" 2>&1 || rc=$?
    else
        DISPLAY="$display" "$SRC/scripts/run" --build-dir "$BUILD" --demo-dir "$WORK/bare" --no-build >"$LOG" 2>&1 ||
            rc=$?
    fi
    [ "$rc" -ne 0 ] || fail "DISPLAY=$display: the run ended with 0"
    if ! grep -qF "scripts/run: $words" "$LOG" || ! grep -qF "run it in a terminal of a desktop session" "$LOG"; then
        fail "DISPLAY=$display: the run did not say why it cannot show the program"
    fi
    [ -z "$(ls -A "$WORK/bare")" ] || fail "DISPLAY=$display: the run set up: $(ls -A "$WORK/bare")"
    [ -z "$(ls -A /run/netns)" ] || fail "DISPLAY=$display: a network namespace was made"
done
LOG=""

# Ctrl-C: the run started from another folder than the sources, by root without sudo, in a process group of
# its own with SIGINT as a terminal leaves it (a shell's background job ignores it).
steps int
LOG="$WORK/int.log"
(cd / && QV_AUTOMATION="$WORK/steps-int" exec python3 -c '
import os, signal, sys
os.setpgid(0, 0)
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])
' "$SRC/scripts/run" --build-dir "$BUILD" --demo-dir "$DEMO" --no-build >"$LOG" 2>&1) &
RUN=$!
wait_login int
phone="$(printed_phone)"
[ "$phone" = "$SRC/scripts/run --phone$FOLDERS" ] || fail "int: the phone's command for root in /: $phone"
# It finds the running demo from any folder (a code without an auth id: it stops there, saying so).
# shellcheck disable=SC2086
got="$(cd /tmp && $phone "https://127.0.0.1/sl/a" 2>&1)" && fail "int: the phone took a code without an id"
case "$got" in *"no QR code shown yet"*) ;; *) fail "int: the printed phone command did not find the demo: $got" ;; esac
for p in qv-device-emu mosquitto qv-cloud-stub app/tessera; do
    [ -n "$(peer "$p")" ] || fail "int: no $p running before Ctrl-C"
done
[ -n "$(ls -A /run/netns)" ] || fail "int: the demo made no network namespace"
[ "$(ps -o pgid= -p "$RUN" | tr -d ' ')" = "$RUN" ] || fail "int: the run is not in a process group of its own"
kill -INT "-$RUN"
wait_end int
[ "$RC" -eq 130 ] || fail "int: Ctrl-C ended the run with $RC, not 130"
check_nothing_left int
grep -q "automation: line [0-9]*: quit" "$LOG" && fail "int: the program quit by its step file, not by Ctrl-C"

# A peer dies (the device emulator, SIGKILL), then the program quits as usual: the run, started from the
# sources under sudo, ends with the program's 0 and leaves nothing.
steps peer
LOG="$WORK/peer.log"
(cd "$SRC" && SUDO_UID=4242 QV_AUTOMATION="$WORK/steps-peer" exec "$SRC/scripts/run" --build-dir "$BUILD" \
    --demo-dir "$DEMO" --no-build >"$LOG" 2>&1) &
RUN=$!
wait_login peer
phone="$(printed_phone)"
[ "$phone" = "sudo scripts/run --phone$FOLDERS" ] || fail "peer: the phone's command under sudo in the sources: $phone"
emu="$(peer qv-device-emu)"
[ -n "$emu" ] || fail "peer: no device emulator running"
kill -KILL "$emu"
i=0
while [ -n "$(peer qv-device-emu)" ]; do
    i=$((i + 1))
    [ "$i" -lt 300 ] || fail "peer: the killed emulator did not end"
    sleep 0.1
done
touch "$WORK/quit-peer"
wait_end peer
[ "$RC" -eq 0 ] || fail "peer: the run ended with $RC after the program's Quit"
grep -q "automation: line [0-9]*: quit" "$LOG" || fail "peer: the program did not quit by its step file"
check_nothing_left peer

for png in login-int login-peer; do
    XDG_RUNTIME_DIR="$WORK" QT_QPA_PLATFORM=offscreen "$BUILD/app/tessera-gallery" --check-png "$WORK/$png.png" ||
        fail "the $png picture"
done
[ -n "${QV_RUN_TEST_KEEP:-}" ] || rm -rf "$WORK"
echo "PASS: no display refused in words before any set-up; Ctrl-C ended the demo with 130, a quit after the"
echo "  emulator died with 0, each leaving no process, namespace or run folder; the phone's command as the user"
echo "  gives it (root: no sudo; under sudo: sudo; by its path from another folder)"
