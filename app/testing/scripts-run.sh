#!/bin/sh
# scripts/run under Xvfb, a step file (QV_AUTOMATION) driving the program from sign-in with the demo account
# to the main window and quit; then nothing it started is left: no process, no network namespace, no veth,
# no file outside the build folder. Runs in a PID, mount and network namespace of its own, so what is left
# is what it started: /tmp, HOME and /run/netns are fresh and empty there.
#   scripts-run.sh SOURCE_DIR BUILD_DIR
# Needs root (namespaces) and xvfb-run; else it skips (exit 77) saying why.
set -eu
SRC="$1"
BUILD="$2"
SELF="$(readlink -f "$0")"
if [ -z "${QV_RUN_TEST_INSIDE:-}" ]; then
    command -v xvfb-run >/dev/null 2>&1 || { echo "SKIP: xvfb-run missing (scripts/install-deps)"; exit 77; }
    if [ "$(id -u)" != 0 ] || ! unshare -m -p -n -f --mount-proc true 2>/dev/null; then
        echo "SKIP: needs root (PID, mount and network namespaces)"
        exit 77
    fi
    exec env QV_RUN_TEST_INSIDE=1 unshare -m -p -n -f --mount-proc "$SELF" "$@"
fi

ip link set lo up
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs qv-run-netns /run/netns
# A source or build folder under /tmp stays reachable at its own path over the fresh /tmp.
kept=""
for d in "$SRC" "$BUILD"; do
    case "$d/" in /tmp/*) kept="$kept ${d#/tmp/}" ;; esac
done
if [ -n "$kept" ]; then
    mkdir -p /mnt
    mount -t tmpfs qv-run-keep /mnt
    mkdir /mnt/src /mnt/build
    mount --bind "$SRC" /mnt/src
    mount --bind "$BUILD" /mnt/build
fi
mount -t tmpfs qv-run-tmp /tmp
if [ -n "$kept" ]; then
    mkdir -p "$SRC" "$BUILD"
    mount --bind /mnt/src "$SRC"
    mount --bind /mnt/build "$BUILD"
fi
mkdir /tmp/home
export HOME=/tmp/home
unset TMPDIR
WORK="$BUILD/scripts-run-test"
rm -rf "$WORK"
mkdir -p "$WORK"
fail() {
    tail -n 80 "$WORK/run.log" 2>/dev/null || true
    echo "FAIL: $1"
    exit 1
}

cat >"$WORK/steps" <<'TXT'
timeout 90
wait login.usePassword
click login.usePassword
wait login.phone
fill login.phone 13800000000
fill login.password lantern-42
click login.signIn
wait choice.devices Home NAS    online    on this network
select choice.devices Home NAS
click choice.connect
wait main.device Home NAS
quit
TXT
rc=0
QV_AUTOMATION="$WORK/steps" timeout 240 xvfb-run -a -s "-screen 0 1440x900x24" \
    "$SRC/scripts/run" --build-dir "$BUILD" --no-build >"$WORK/run.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "scripts/run ended with $rc"
grep -q "automation: FAIL" "$WORK/run.log" && fail "$(grep "automation: FAIL" "$WORK/run.log")"
grep -qF 'main.device = "Home NAS"' "$WORK/run.log" || fail "the main window did not show the device"
grep -q "automation: line [0-9]*: quit" "$WORK/run.log" || fail "no quit step"
for f in Documents/welcome.txt Pictures/sunset.png Music/scale.wav Videos/bars.avi; do
    [ -s "$BUILD/demo/nas/$f" ] || fail "the demo tree lacks $f"
done

# Nothing left: this shell is PID 1 here, ps its child; anything else was started by the run, but for the
# harness's own X server, which xvfb-run stops without waiting for it: wait until it has gone. Processes that
# have ended (zombies handed to this shell) are not left.
i=0
while ps -e -o args= | grep -q '^Xvfb '; do
    i=$((i + 1))
    [ "$i" -lt 300 ] || fail "the X server did not end"
    sleep 0.1
done
ps -e -o pid= -o ppid= -o stat= -o args= >"$WORK/ps"
left="$(awk -v me=$$ '$1 != me && $3 !~ /^Z/ && !($2 == me && $4 == "ps")' "$WORK/ps")"
[ -z "$left" ] || fail "processes left: $left"
[ -z "$(ls -A /run/netns)" ] || fail "namespaces left: $(ls -A /run/netns)"
links="$(ip -o link show | awk -F': ' '{print $2}' | grep -vx lo || true)"
[ -z "$links" ] || fail "links left: $links"
[ -z "$(ls -A /tmp/home)" ] || fail "files left in HOME: $(ls -A /tmp/home)"
stray="$(ls -A /tmp | grep -v '^\.X11-unix$\|^home$' || true)"
for k in $kept; do stray="$(printf '%s\n' "$stray" | grep -vx "${k%%/*}" || true)"; done
[ -z "$stray" ] || fail "files left in /tmp: $stray"
[ -z "$(ls -A "$BUILD/demo/tmp")" ] || fail "the run's folder was not removed: $(ls -A "$BUILD/demo/tmp")"
rm -rf "$WORK"
echo "PASS: signed in, main window, quit; nothing left"
