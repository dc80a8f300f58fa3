#!/bin/sh
# Fresh idle sessions through the relay, several at once, each tessera-e2e.sh's soak road in namespaces of its
# own: a fresh start of the program, signed in and connected through the P2P servers' relay with the direct
# path between the program and the device blocked, left idle MINUTES, a folder listed, quit. The sessions
# come in groups, one per way the direct path is blocked (QV_SOAK_DIRECTIONS, default "both to-device
# to-program": both ways, the program's packets to the device only, the device's to the program only; "open"
# blocks nothing, and both sides must then end on the same route) and
# per address the servers see the program at (QV_SOAK_SEEN, default "routed loopback": its own, or 127.0.0.2
# with ports beside the device's, where the device's hellos toward the program reach its own socket);
# SESSIONS sessions in each group. Each session's figures are printed as a line, then each group's count of
# sessions that stayed up and of those that dropped, then the whole; it passes when every session stayed up.
# A session that dropped is followed by its logs' story ("cause:" lines: the program's and the device's
# session routes, ends and silences, the relay's word on strangers) and the relay's totals ("relay:").
#   tessera-e2e-soak.sh TESSERA GALLERY CLOUD_STUB DEVICE_EMULATOR CERT_DIR P2P_SERVERS DEVICE_DAEMON [SESSIONS [MINUTES]]
# SESSIONS per group (QV_SOAK_SESSIONS, else the argument, else 3) and MINUTES (QV_SOAK_MINUTES, else the
# argument, else 5). A session starts once the one before has its files list (their program starts do not
# meet), so all are idle together; QV_SOAK_TOGETHER=group runs the groups one after another instead (for many
# sessions per group: each group's sessions are still idle together).
# QV_SOAK_PEER=plain runs every session's device with the plain hello family (tests/p2p/plain_hello.h).
# QV_SOAK_STARTS=N starts the program N times in turn in each session, against the same device daemon and
# servers (a line of figures each). QV_E2E_KEEP=1 keeps every session's folder; the sessions' outputs go to a
# folder printed at the start.
# Skips (77) where the soak road skips (root, xvfb-run, nft).
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
[ "$#" -ge 7 ] || { echo "usage: $0 TESSERA GALLERY CLOUD_STUB DEVICE_EMULATOR CERT_DIR P2P_SERVERS DEVICE_DAEMON [SESSIONS [MINUTES]]"; exit 2; }
E2E="$(dirname "$(readlink -f "$0")")/tessera-e2e.sh"
SESSIONS="${QV_SOAK_SESSIONS:-${8:-3}}"
MINUTES="${QV_SOAK_MINUTES:-${9:-5}}"
DIRECTIONS="${QV_SOAK_DIRECTIONS:-both to-device to-program}"
SEEN="${QV_SOAK_SEEN:-routed loopback}"
for d in $DIRECTIONS; do
    case "$d" in both | to-device | to-program | open) ;; *) echo "QV_SOAK_DIRECTIONS: $d is not both, to-device, to-program or open"; exit 2 ;; esac
done
for s in $SEEN; do
    case "$s" in routed | loopback) ;; *) echo "QV_SOAK_SEEN: $s is not routed or loopback"; exit 2 ;; esac
done
if [ "${QV_SOAK_TOGETHER:-all}" = group ] && [ "$(echo "$SEEN" "$DIRECTIONS" | wc -w)" -gt 2 ]; then
    # One group after another, each a run of this script; the groups' counts, then the whole.
    rc=0
    log="$(mktemp "${TMPDIR:-/tmp}/qv-soak-groups-XXXXXX")"
    for seen in $SEEN; do
        for dir in $DIRECTIONS; do
            r=0
            QV_SOAK_SEEN="$seen" QV_SOAK_DIRECTIONS="$dir" QV_SOAK_SESSIONS="$SESSIONS" QV_SOAK_MINUTES="$MINUTES" \
                "$0" "$@" >"$log.part" 2>&1 || r=$?
            cat "$log.part"
            cat "$log.part" >>"$log"
            [ "$r" -ne 77 ] || exit 77
            [ "$r" -eq 0 ] || rc=1
        done
    done
    grep '^soak group: ' "$log"
    rm -f "$log" "$log.part"
    [ "$rc" -eq 0 ] && echo "PASS" || echo "FAIL: not every session stayed up"
    exit "$rc"
fi
OUT="$(mktemp -d "${TMPDIR:-/tmp}/qv-soak-XXXXXX")"
echo "soak: $SESSIONS sessions of $MINUTES min idle for each of ($SEEN) x ($DIRECTIONS), the device's hellos" \
    "${QV_SOAK_PEER:-library}; their outputs in $OUT"
started=$(date +%s)
pids=""
k=1
for seen in $SEEN; do
    for dir in $DIRECTIONS; do
        i=1
        while [ "$i" -le "$SESSIONS" ]; do
            echo "$seen $dir" >"$OUT/group-$k"
            : >"$OUT/session-$k.out"
            QV_SOAK_MINUTES="$MINUTES" QV_SOAK_BLOCK="$dir" QV_SOAK_SEEN="$seen" QV_E2E_DISPLAY=$((200 + 10 * k)) \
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
                echo "soak: session $k ($seen, $dir) ended before it was connected (exit $rc): $(tail -n 1 "$OUT/session-$k.out")"
            fi
            i=$((i + 1))
            k=$((k + 1))
        done
    done
done
total=$((k - 1))
echo "soak: all $total started within $(($(date +%s) - started)) s"
k=1
up=0
runs=0
failed=0
for pid in $pids; do
    rc=0
    wait "$pid" || rc=$?
    group="$(cat "$OUT/group-$k")"
    grep '^soak figures: ' "$OUT/session-$k.out" >"$OUT/figures-$k.txt" || true
    if [ ! -s "$OUT/figures-$k.txt" ]; then
        echo "session $k ($group): exit $rc; no figures ($(grep -m 1 '^FAIL' "$OUT/session-$k.out" || tail -n 1 "$OUT/session-$k.out"))"
        runs=$((runs + 1))
        echo "$group down" >>"$OUT/tally"
    fi
    j=1
    while IFS= read -r line; do
        label="session $k ($group)"
        [ "${QV_SOAK_STARTS:-1}" -eq 1 ] || label="session $k ($group) start $j"
        echo "$label: exit $rc; ${line#soak figures: }"
        runs=$((runs + 1))
        case "$line" in
        "soak figures: up yes;"*)
            up=$((up + 1))
            echo "$group up" >>"$OUT/tally"
            ;;
        *) echo "$group down" >>"$OUT/tally" ;;
        esac
        j=$((j + 1))
    done <"$OUT/figures-$k.txt"
    # A drop's story: what the logs said (program, device, relay) and the relay's totals.
    if grep -q '^soak figures: up no' "$OUT/figures-$k.txt"; then
        grep -E '^soak (cause|relay): ' "$OUT/session-$k.out" | sed "s/^soak /session $k ($group) /" || true
    fi
    if [ "$rc" -ne 0 ]; then
        failed=$((failed + 1))
        grep -m 1 '^FAIL' "$OUT/session-$k.out" || true
        grep '^kept: ' "$OUT/session-$k.out" || true
    fi
    k=$((k + 1))
done
# Each group's count: program starts that stayed up the whole span, and those that dropped.
for seen in $SEEN; do
    for dir in $DIRECTIONS; do
        g_up=$(grep -c "^$seen $dir up\$" "$OUT/tally" 2>/dev/null || true)
        g_down=$(grep -c "^$seen $dir down\$" "$OUT/tally" 2>/dev/null || true)
        path="blocked $dir"
        [ "$dir" != open ] || path=open
        echo "soak group: servers see the program $seen, direct path $path: ${g_up:-0} up, ${g_down:-0} dropped"
    done
done
echo "soak: $up of $runs program starts up the whole $MINUTES min; $failed of $total sessions failed;" \
    "$(($(date +%s) - started)) s in all"
if [ "$failed" -ne 0 ] || [ "$up" -ne "$runs" ]; then
    echo "FAIL: not every session stayed up (outputs in $OUT)"
    exit 1
fi
[ -n "${QV_E2E_KEEP:-}" ] || rm -rf "$OUT"
echo "PASS"
