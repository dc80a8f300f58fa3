#!/bin/sh
# The program under Xvfb with a private HOME and runtime folder, in network namespaces of its own:
#  1. with a network (a veth with an address and a default route): once the SDK service has answered 0 it
#     shows the login window, saves a screenshot of it that is not one colour, and quits on its own with 0;
#  2. without one (loopback only): the start is refused and the login window opens all the same, saying that
#     no network was found, with Try again; Try again asks the service again (refused again, the same
#     words); a second launch asks the first to show its window; a picture of the window is not one colour.
#   tessera-launch.sh TESSERA GALLERY
# Without xvfb-run the check is skipped (exit 77); without namespaces (not root) case 1 runs in the
# machine's own network and case 2 is skipped, saying why.
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
. "$(dirname "$(readlink -f "$0")")/netns-network.sh"
TESSERA="$1"
GALLERY="$2"
MODE="${3:-}"
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIP: xvfb-run missing (scripts/install-deps installs xvfb)"
    exit 77
fi
SELF="$(readlink -f "$0")"

if [ -z "$MODE" ]; then
    if unshare -n true 2>/dev/null; then
        unshare -n "$SELF" "$TESSERA" "$GALLERY" --with-network
        unshare -n "$SELF" "$TESSERA" "$GALLERY" --without-network
    else
        echo "no network namespace (unshare -n needs root): the machine's network; the offline case is skipped"
        "$SELF" "$TESSERA" "$GALLERY" --as-is
    fi
    exit 0
fi

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-launch-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
mkdir -m 0700 "$DIR/runtime"
export HOME="$DIR" XDG_CONFIG_HOME="$DIR/config" XDG_CACHE_HOME="$DIR/cache" XDG_DATA_HOME="$DIR/data" \
       XDG_RUNTIME_DIR="$DIR/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
fail() {
    cat "$DIR"/*.log 2>/dev/null || true
    echo "FAIL: $1"
    exit 1
}

case "$MODE" in
--with-network)
    qv_netns_network
    ;;
--without-network)
    ip link set lo up
    ;;
esac

if [ "$MODE" != "--without-network" ]; then
    rc=0
    timeout 90 xvfb-run -a -s "-screen 0 1440x900x24" "$TESSERA" --screenshot "$DIR/shot.png" \
        >"$DIR/first.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || fail "the program ended with $rc"
    grep -q "screenshot of QVLoginWindowController saved" "$DIR/first.log" ||
        fail "the screenshot is not of the login window"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/shot.png"
    echo "with a network: the login window showed; screenshot checked"
    exit 0
fi

# Offline: both launches share one Xvfb. The first is driven by a step file: the reason on the screen, its
# picture, Try again, and after the second launch the same words.
cat >"$DIR/offline.steps" <<EOF
timeout 60
wait login.unavailableReason No network was found
shot login.unavailable $DIR/shot.png
click login.retryStart
await $DIR/second.done
wait login.unavailableReason No network was found
wait login.retryStart
quit
EOF
cat >"$DIR/offline.sh" <<'INNER'
#!/bin/sh
TESSERA="$1"; DIR="$2"
QV_AUTOMATION="$DIR/offline.steps" "$TESSERA" >"$DIR/first.log" 2>&1 &
first=$!
i=0
while ! grep -q "saved to $DIR/shot.png" "$DIR/first.log" 2>/dev/null; do
    i=$((i + 1)); [ "$i" -lt 300 ] || { echo "no window showed without a network"; kill "$first"; exit 1; }
    kill -0 "$first" 2>/dev/null || { echo "the first launch ended early"; exit 1; }
    sleep 0.1
done
"$TESSERA" >"$DIR/second.log" 2>&1 || { echo "the second launch failed"; kill "$first"; exit 1; }
touch "$DIR/second.done"
wait "$first"
INNER
rc=0
timeout 90 xvfb-run -a -s "-screen 0 1440x900x24" sh "$DIR/offline.sh" "$TESSERA" "$DIR" >"$DIR/xvfb.log" 2>&1 ||
    rc=$?
[ "$rc" -eq 0 ] || fail "offline: ended with $rc"
grep -q "automation: FAIL" "$DIR/first.log" && fail "offline: $(grep "automation: FAIL" "$DIR/first.log")"
grep -q "start service: 110001" "$DIR/first.log" || fail "offline: the start was not refused"
grep -q "start service again: 110001" "$DIR/first.log" || fail "offline: Try again did not ask the service again"
grep -q "another instance runs" "$DIR/second.log" || fail "offline: the second launch did not ask to reopen"
grep -q "automation: line [0-9]*: quit" "$DIR/first.log" || fail "offline: the steps did not reach their end"
QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/shot.png"
echo "without a network: the login window said why, Try again asked again, a second launch reopened it"
