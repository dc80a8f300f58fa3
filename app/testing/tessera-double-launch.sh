#!/bin/sh
# Two launches of the program on one HOME, 0, 50, 100 and 200 ms apart (a double click), under Xvfb: exactly
# one runs and shows its login window (a screenshot of it is saved, then it quits with 0); the other exits 0
# at once, having asked the first to show itself, and the first heard it. Neither aborts.
#   tessera-double-launch.sh TESSERA
# The SDK service needs a network: in a namespace of our own a veth with an address and a default route
# (root), else the machine's own network. Without xvfb-run the check is skipped (exit 77).
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
. "$(dirname "$(readlink -f "$0")")/netns-network.sh"
TESSERA="$1"
MODE="${2:-}"
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIP: xvfb-run missing (scripts/install-deps installs xvfb)"
    exit 77
fi
SELF="$(readlink -f "$0")"
if [ -z "$MODE" ]; then
    if unshare -n true 2>/dev/null; then
        exec unshare -n "$SELF" "$TESSERA" --namespace
    fi
    echo "no network namespace (unshare -n needs root): the machine's network"
    exec "$SELF" "$TESSERA" --as-is
fi
if [ "$MODE" = "--namespace" ]; then
    qv_netns_network
fi

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-double-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
cat >"$DIR/pair.sh" <<'INNER'
#!/bin/sh
# pair.sh TESSERA CASEDIR DELAY: the two launches of one case; their exit codes go to CASEDIR/a.rc, b.rc.
TESSERA="$1"; C="$2"; DELAY="$3"
export HOME="$C/home" XDG_CONFIG_HOME="$C/home/config" XDG_CACHE_HOME="$C/home/cache" \
       XDG_DATA_HOME="$C/home/data" XDG_RUNTIME_DIR="$C/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
       QT_QPA_PLATFORM=xcb
( "$TESSERA" --screenshot "$C/a.png" >"$C/a.log" 2>&1; echo $? >"$C/a.rc" ) &
sleep "$DELAY"
( "$TESSERA" --screenshot "$C/b.png" >"$C/b.log" 2>&1; echo $? >"$C/b.rc" ) &
wait
INNER

failed=0
printf '%-8s %-6s %-6s %s\n' "apart" "first" "second" "outcome"
for ms in 0 50 100 200; do
    C="$DIR/case-$ms"
    mkdir -p "$C/home"
    mkdir -m 0700 "$C/runtime"
    delay="$(awk "BEGIN { printf \"%.3f\", $ms / 1000 }")"
    timeout 120 xvfb-run -a -s "-screen 0 1440x900x24" sh "$DIR/pair.sh" "$TESSERA" "$C" "$delay" \
        >"$C/xvfb.log" 2>&1 || true
    ra="$(cat "$C/a.rc" 2>/dev/null || echo none)"
    rb="$(cat "$C/b.rc" 2>/dev/null || echo none)"
    shown=0; asked=0; heard=0; thrown=0
    for x in a b; do
        grep -q "screenshot of QVLoginWindowController saved" "$C/$x.log" 2>/dev/null && shown=$((shown + 1))
        grep -q "another instance runs: asked it to reopen" "$C/$x.log" 2>/dev/null && asked=$((asked + 1))
        grep -q "another launch asked for the window" "$C/$x.log" 2>/dev/null && heard=$((heard + 1))
        grep -q "exception reached the event loop" "$C/$x.log" 2>/dev/null && thrown=$((thrown + 1))
    done
    outcome="one window, one asked"
    if [ "$ra" != 0 ] || [ "$rb" != 0 ]; then outcome="exit codes $ra and $rb"; fi
    if [ "$shown" -ne 1 ] || [ "$asked" -ne 1 ] || [ "$heard" -ne 1 ]; then
        outcome="$outcome; windows $shown, asked $asked, heard $heard"
    fi
    [ "$thrown" -eq 0 ] || outcome="$outcome; an exception reached the event loop"
    printf '%-8s %-6s %-6s %s\n' "${ms} ms" "$ra" "$rb" "$outcome"
    if [ "$outcome" != "one window, one asked" ]; then
        failed=1
        for f in "$C"/a.log "$C"/b.log "$C"/xvfb.log; do echo "== $f"; cat "$f" 2>/dev/null || true; done
    fi
done
[ "$failed" -eq 0 ] || { echo "FAIL: a double launch did not end with exactly one program"; exit 1; }
echo "every double launch ended with one program and its window"
