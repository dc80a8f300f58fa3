#!/bin/sh
# --help and --version answer on standard output without a display (no DISPLAY, no WAYLAND_DISPLAY, no Qt
# platform asked for) and exit 0; the version's first line is "tessera <version>".
#   tessera-cli.sh TESSERA
set -eu
TESSERA="$1"
DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-cli-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
fail() {
    for f in "$DIR"/*; do echo "== $f"; cat "$f"; done
    echo "FAIL: $1"
    exit 1
}
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$DIR/home" "$TESSERA" "$@" >"$DIR/out" 2>"$DIR/err"
}
for opt in --version -v; do
    rc=0; run "$opt" || rc=$?
    [ "$rc" -eq 0 ] || fail "$opt ended with $rc"
    head -n 1 "$DIR/out" | grep -Eq '^tessera [0-9]+\.[0-9]+\.[0-9]+$' || fail "$opt: the first line is not 'tessera <version>'"
done
for opt in --help -h; do
    rc=0; run "$opt" || rc=$?
    [ "$rc" -eq 0 ] || fail "$opt ended with $rc"
    grep -q '^Usage: ' "$DIR/out" || fail "$opt: no usage line"
    grep -q -- '--version' "$DIR/out" || fail "$opt: --version not listed"
    grep -q -- '--verbose' "$DIR/out" || fail "$opt: --verbose not listed"
done
rc=0; run --no-such-option || rc=$?
[ "$rc" -ne 0 ] || fail "an unknown option was taken"
# Nothing was written under HOME: the answers come before the program sets itself up.
[ ! -e "$DIR/home" ] || fail "the answers wrote into HOME"
echo "--help and --version answered without a display"
