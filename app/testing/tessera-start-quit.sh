#!/bin/sh
# The program started and quit a number of times (default 5) under Xvfb in a network namespace with a network
# of its own (a veth with an address and a default route, nothing behind it): each run shows the login window,
# quits on its own (--screenshot) and must end with 0, and at the end of main no thread of ours may still
# run. In the sanitizer build the leak check at exit then walks a process where only the libraries' threads
# remain; a check that fails or crashes ends the program with 1.
#   tessera-start-quit.sh TESSERA [RUNS]
# Needs xvfb-run and root (a network namespace); else it skips (exit 77) saying why.
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
. "$(dirname "$(readlink -f "$0")")/netns-network.sh"
TESSERA="$1"
RUNS="${2:-5}"
SELF="$(readlink -f "$0")"
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIP: xvfb-run missing (scripts/install-deps installs xvfb)"
    exit 77
fi
if [ "${3:-}" != "--inside" ]; then
    unshare -n true 2>/dev/null || { echo "SKIP: no network namespace (unshare -n needs root)"; exit 77; }
    exec unshare -n "$SELF" "$TESSERA" "$RUNS" --inside
fi

qv_netns_network

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-start-quit-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
fail() {
    tail -n 40 "$DIR/$run.log" 2>/dev/null || true
    echo "FAIL: $1"
    exit 1
}
. "$(dirname "$SELF")/exit-threads.sh"
run=1
while [ "$run" -le "$RUNS" ]; do
    home="$DIR/home-$run"
    mkdir -p -m 0700 "$home/runtime"
    rc=0
    env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
        XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb \
        timeout 120 xvfb-run -a -s "-screen 0 1440x900x24" "$TESSERA" --screenshot "$DIR/shot-$run.png" \
        >"$DIR/$run.log" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || fail "run $run: the program ended with $rc"
    grep -q "screenshot of QVLoginWindowController saved" "$DIR/$run.log" || fail "run $run: no login window"
    grep -q "LeakSanitizer\|AddressSanitizer\|runtime error:" "$DIR/$run.log" && fail "run $run: a sanitizer spoke"
    check_exit_threads "$DIR/$run.log" "run $run"
    run=$((run + 1))
done
echo "$RUNS starts and quits: each ended with 0, no thread of ours left at the end of main"
