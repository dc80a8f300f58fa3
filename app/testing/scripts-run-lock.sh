#!/bin/sh
# Two scripts/run on one demo folder: the second refuses in words (which run holds the folder, how to quit it,
# --demo-dir) and leaves the first as it was (its run folder, its program, --phone finds it); once the first
# has ended, and once a run was killed (SIGKILL, no clean-up), the next run starts; --device-only and
# --cloud-only share a folder with each other, not with a whole demo. The program, the cloud stub
# and the device emulator are stand-ins in a build folder of the test's own (the program notes its start and
# waits for the test's word to quit); mosquitto, the network namespaces and scripts/run are real. Runs in a PID,
# mount and network namespace of its own.
#   scripts-run-lock.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR: for the generated test certificates)
# Needs root (namespaces), mosquitto and the build's certificates; else it skips (exit 77) saying why.
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
SRC="$1"
BUILD="$2"
SELF="$(readlink -f "$0")"
if [ -z "${QV_RUN_LOCK_TEST_INSIDE:-}" ]; then
    for tool in mosquitto mosquitto_passwd mosquitto_pub mosquitto_sub flock; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps)"; exit 77; }
    done
    [ -f "$BUILD/generated/certs/root.pem" ] || { echo "SKIP: no test certificates in $BUILD/generated/certs"; exit 77; }
    if [ "$(id -u)" != 0 ] || ! unshare -m -p -n -f --mount-proc true 2>/dev/null; then
        echo "SKIP: needs root (PID, mount and network namespaces)"
        exit 77
    fi
    exec env QV_RUN_LOCK_TEST_INSIDE=1 unshare -m -p -n -f --mount-proc "$SELF" "$@"
fi

ip link set lo up
# The stand-in program needs no display: the platform named here lets scripts/run start it without one.
export QT_QPA_PLATFORM=offscreen
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs qv-run-lock-netns /run/netns
WORK="$BUILD/scripts-run-lock-test"
rm -rf "$WORK"
mkdir -p "$WORK"
fail() {
    for f in "$WORK"/run*.log; do [ -e "$f" ] && { echo "---- $f"; tail -n 30 "$f"; }; done
    echo "FAIL: $1"
    exit 1
}

# The stand-ins: the program notes its process in programs.log and runs until the file "quit" appears; the
# cloud stub and the device emulator say they are up and wait to be ended.
FAKE="$WORK/build"
mkdir -p "$FAKE/app" "$FAKE/testbed/device" "$FAKE/testbed/cloud" "$FAKE/generated"
ln -s "$BUILD/generated/certs" "$FAKE/generated/certs"
cat >"$FAKE/app/tessera" <<EOF
#!/bin/sh
echo "\$\$" >>"$WORK/programs.log"
while [ ! -e "$WORK/quit" ]; do sleep 0.1; done
EOF
printf '#!/bin/sh\n' >"$FAKE/app/tessera-gallery"
# The emulator stand-in ends at once, without its word, when QV_FAKE_EMU_FAILS is set.
# shellcheck disable=SC2016
printf '#!/bin/sh\n[ -z "${QV_FAKE_EMU_FAILS:-}" ] || exit 3\necho "qv-device-emu: serving"\nexec sleep 100000\n' \
    >"$FAKE/testbed/device/qv-device-emu"
printf 'import time\nprint("listening 127.0.0.1 18443", flush=True)\ntime.sleep(100000)\n' \
    >"$FAKE/testbed/cloud/qv-cloud-stub"
chmod +x "$FAKE/app/tessera" "$FAKE/app/tessera-gallery" "$FAKE/testbed/device/qv-device-emu"
# A demo folder whose files are made already (scripts/demo-tree leaves them).
DEMO="$WORK/demo"
mkdir -p "$DEMO/nas/user" "$DEMO/home"
: >"$DEMO/nas/.extras-1"

programs() { [ -f "$WORK/programs.log" ] && grep -c . "$WORK/programs.log" || echo 0; }
# Starts a run in the background ($1: its log's name); its process in $RUN.
start_run() {
    "$SRC/scripts/run" --build-dir "$FAKE" --demo-dir "$DEMO" --no-build >"$WORK/$1" 2>&1 &
    RUN=$!
}
# Waits until the run $RUN has started program number $1 (its session written); fails when the run ends first.
wait_program() {
    until [ "$(programs)" -ge "$1" ] && [ -f "$DEMO/tmp/run/session" ]; do
        kill -0 "$RUN" 2>/dev/null || fail "the run ended before its program started"
        sleep 0.1
    done
}

start_run run1.log
FIRST=$RUN
wait_program 1

# The second run on the same folder: it ends (refused), or it starts a program of its own beside the first.
start_run run2.log
SECOND=$RUN
while kill -0 "$SECOND" 2>/dev/null; do
    [ "$(programs)" -lt 2 ] || { touch "$WORK/quit"; fail "the second run started a demo beside the first"; }
    sleep 0.1
done
rc=0
wait "$SECOND" || rc=$?
[ "$rc" -ne 0 ] || fail "the second run ended with 0"
grep -qF "the demo folder $DEMO is in use by another scripts/run (the demo, process $FIRST, started " \
    "$WORK/run2.log" || fail "the second run did not name the run holding the folder"
if ! grep -qF "Ctrl+Q" "$WORK/run2.log" || ! grep -qF -- "--demo-dir DIR" "$WORK/run2.log"; then
    fail "the second run did not say how to quit the first or use another folder"
fi
# The first is as it was: running, its run folder there, the phone finds it (and waits for its QR code).
kill -0 "$FIRST" 2>/dev/null || fail "the first run ended"
[ "$(programs)" -eq 1 ] || fail "a second program started"
[ -f "$DEMO/tmp/run/session" ] || fail "the first run's session is gone"
rc=0
"$SRC/scripts/run" --build-dir "$FAKE" --demo-dir "$DEMO" --phone >"$WORK/phone.log" 2>&1 || rc=$?
grep -qF "no QR code shown yet" "$WORK/phone.log" || fail "the phone did not find the first demo: $(cat "$WORK/phone.log")"

# The first quits as a user would: it ends with 0, and the next run starts.
touch "$WORK/quit"
rc=0
wait "$FIRST" || rc=$?
[ "$rc" -eq 0 ] || fail "the first run ended with $rc"
grep -qF "scripts/run: the demo ended" "$WORK/run1.log" || fail "the first run did not end as a demo does"
rm "$WORK/quit"
start_run run3.log
THIRD=$RUN
wait_program 2

# A run killed outright (both its shells, SIGKILL: no clean-up) leaves nothing that blocks the next one.
# shellcheck disable=SC1091
. "$DEMO/tmp/run/session"
kill -KILL "$THIRD" "$SESSION_PID"
wait "$THIRD" 2>/dev/null || true
start_run run4.log
FOURTH=$RUN
wait_program 3
touch "$WORK/quit"
rc=0
wait "$FOURTH" || rc=$?
[ "$rc" -eq 0 ] || fail "the run after the killed one ended with $rc"

touch "$WORK/quit"

# --device-only and --cloud-only share a folder with each other, not with a whole demo.
"$SRC/scripts/run" --build-dir "$FAKE" --demo-dir "$DEMO" --no-build --device-only >"$WORK/run-device.log" 2>&1 &
DEVICE=$!
until grep -q "qv-device-emu: serving" "$WORK/run-device.log" 2>/dev/null; do
    kill -0 "$DEVICE" 2>/dev/null || fail "--device-only ended: $(cat "$WORK/run-device.log")"
    sleep 0.1
done
"$SRC/scripts/run" --build-dir "$FAKE" --demo-dir "$DEMO" --no-build --cloud-only >"$WORK/run-cloud.log" 2>&1 &
CLOUD=$!
until grep -q "^listening" "$WORK/run-cloud.log" 2>/dev/null; do
    kill -0 "$CLOUD" 2>/dev/null || fail "--cloud-only beside --device-only ended: $(cat "$WORK/run-cloud.log")"
    sleep 0.1
done
rc=0
"$SRC/scripts/run" --build-dir "$FAKE" --demo-dir "$DEMO" --no-build >"$WORK/run5.log" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "a whole demo ran beside --device-only"
grep -qF "in use by another scripts/run (scripts/run --device-only, process $DEVICE, started " "$WORK/run5.log" ||
    fail "the demo did not name --device-only as the holder"
kill "$DEVICE" "$CLOUD"
wait "$DEVICE" "$CLOUD" 2>/dev/null || true

# A peer that ends without its word ends the demo, saying which (the run waits for the word or the end).
rc=0
QV_FAKE_EMU_FAILS=1 "$SRC/scripts/run" --build-dir "$FAKE" --demo-dir "$DEMO" --no-build >"$WORK/run6.log" 2>&1 ||
    rc=$?
if [ "$rc" -eq 0 ] || ! grep -qF "scripts/run: the device emulator did not start" "$WORK/run6.log"; then
    fail "a demo whose emulator ended did not say so (rc $rc)"
fi

[ -n "${QV_RUN_TEST_KEEP:-}" ] || rm -rf "$WORK"
echo "PASS: a second run on a busy demo folder refused, naming the first (process $FIRST), which went on;"
echo "  a run after it and a run after a killed one started; --device-only and --cloud-only shared a folder;"
echo "  an emulator that ended unready was named"
