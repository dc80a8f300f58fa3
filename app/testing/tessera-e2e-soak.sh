#!/bin/sh
# Fresh idle sessions through the relay, several at once, each tessera-e2e.sh's soak road in namespaces of its
# own: a fresh start of the program, signed in and connected through the P2P servers' relay with the direct
# path between the program and the device blocked both ways, left idle MINUTES, a folder listed, quit. Each
# session's figures are printed as a line, then the whole; it passes when every session stayed up.
#   tessera-e2e-soak.sh TESSERA GALLERY CLOUD_STUB DEVICE_EMULATOR CERT_DIR P2P_SERVERS DEVICE_DAEMON [SESSIONS [MINUTES]]
# SESSIONS (default 10, or QV_SOAK_SESSIONS) and MINUTES (default 5, or QV_SOAK_MINUTES). A session starts
# once the one before has its files list (their program starts do not meet), so all are idle together.
# QV_SOAK_STARTS=N starts the program N times in turn in each session, against the same device daemon and
# servers (a line of figures each). QV_SOAK_BLOCK=to-device blocks the direct path one way only (the program's packets to the device), as a
# device's own filter does. QV_E2E_KEEP=1 keeps every session's folder; the sessions' outputs go to a folder printed at the start.
# Skips (77) where the soak road skips (root, xvfb-run, nft).
set -eu
[ "$#" -ge 7 ] || { echo "usage: $0 TESSERA GALLERY CLOUD_STUB DEVICE_EMULATOR CERT_DIR P2P_SERVERS DEVICE_DAEMON [SESSIONS [MINUTES]]"; exit 2; }
E2E="$(dirname "$(readlink -f "$0")")/tessera-e2e.sh"
SESSIONS="${8:-${QV_SOAK_SESSIONS:-10}}"
MINUTES="${9:-${QV_SOAK_MINUTES:-5}}"
OUT="$(mktemp -d "${TMPDIR:-/tmp}/qv-soak-XXXXXX")"
echo "soak: $SESSIONS sessions of $MINUTES min idle; their outputs in $OUT"
started=$(date +%s)
pids=""
k=1
while [ "$k" -le "$SESSIONS" ]; do
    : >"$OUT/session-$k.out"
    QV_SOAK_MINUTES="$MINUTES" QV_E2E_DISPLAY=$((200 + 10 * k)) \
        "$E2E" "$1" "$2" "$3" "$4" "$5" soak "$6" "$7" >"$OUT/session-$k.out" 2>&1 &
    pid=$!
    pids="$pids $pid"
    echo "$pid" >"$OUT/session-$k.pid"
    # The next starts once this one is connected (or over: skipped or failed).
    while ! grep -q "^soak: connected" "$OUT/session-$k.out" && kill -0 "$pid" 2>/dev/null; do sleep 0.5; done
    if ! kill -0 "$pid" 2>/dev/null && ! grep -q "^soak: connected" "$OUT/session-$k.out"; then
        rc=0
        wait "$pid" || rc=$?
        if [ "$rc" -eq 77 ]; then
            cat "$OUT/session-$k.out"
            exit 77
        fi
        echo "soak: session $k ended before it was connected (exit $rc): $(tail -n 1 "$OUT/session-$k.out")"
    fi
    k=$((k + 1))
done
all_in=$(($(date +%s) - started))
echo "soak: all $SESSIONS started within $all_in s"
k=1
up=0
runs=0
failed=0
for pid in $pids; do
    rc=0
    wait "$pid" || rc=$?
    grep '^soak figures: ' "$OUT/session-$k.out" >"$OUT/figures-$k.txt" || true
    if [ ! -s "$OUT/figures-$k.txt" ]; then
        echo "session $k: exit $rc; no figures ($(grep -m 1 '^FAIL' "$OUT/session-$k.out" || tail -n 1 "$OUT/session-$k.out"))"
        runs=$((runs + 1))
    fi
    j=1
    while IFS= read -r line; do
        label="session $k"
        [ "${QV_SOAK_STARTS:-1}" -eq 1 ] || label="session $k start $j"
        echo "$label: exit $rc; ${line#soak figures: }"
        runs=$((runs + 1))
        case "$line" in "soak figures: up yes;"*) up=$((up + 1)) ;; esac
        j=$((j + 1))
    done <"$OUT/figures-$k.txt"
    if [ "$rc" -ne 0 ]; then
        failed=$((failed + 1))
        grep -m 1 '^FAIL' "$OUT/session-$k.out" || true
        grep '^kept: ' "$OUT/session-$k.out" || true
    fi
    k=$((k + 1))
done
echo "soak: $up of $runs program starts up the whole $MINUTES min; $failed of $SESSIONS sessions failed;" \
    "$(($(date +%s) - started)) s in all"
if [ "$failed" -ne 0 ] || [ "$up" -ne "$runs" ]; then
    echo "FAIL: not every session stayed up (outputs in $OUT)"
    exit 1
fi
[ -n "${QV_E2E_KEEP:-}" ] || rm -rf "$OUT"
echo "PASS"
