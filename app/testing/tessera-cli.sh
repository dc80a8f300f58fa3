#!/bin/sh
# --help and --version answer on standard output without a display (no DISPLAY, no WAYLAND_DISPLAY, no Qt
# platform asked for) and exit 0; the version's first line is "tessera <version>". --help names the log folder in
# use (under XDG_CACHE_HOME, else ~/.cache), and the manual page names the same folder.
#   tessera-cli.sh TESSERA [MANUAL_PAGE]
set -eu
TESSERA="$1"
MANPAGE="${2:-}"
DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-cli-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
fail() {
    for f in "$DIR"/*; do echo "== $f"; cat "$f"; done
    echo "FAIL: $1"
    exit 1
}
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CACHE_HOME HOME="$DIR/home" \
        ${CACHE:+"XDG_CACHE_HOME=$CACHE"} "$TESSERA" "$@" >"$DIR/out" 2>"$DIR/err"
}
CACHE=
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
# The log folder, by its real path: under ~/.cache, or under XDG_CACHE_HOME when set.
grep -qxF "Log files: $DIR/home/.cache/qvnas/tessera/Logs" "$DIR/out" || fail "--help does not name the log folder"
CACHE="$DIR/cache"
rc=0; run --help || rc=$?
CACHE=
[ "$rc" -eq 0 ] || fail "--help with XDG_CACHE_HOME ended with $rc"
grep -qxF "Log files: $DIR/cache/qvnas/tessera/Logs" "$DIR/out" || fail "--help does not follow XDG_CACHE_HOME"
if [ -n "$MANPAGE" ]; then
    grep -qF '$XDG_CACHE_HOME/qvnas/tessera/Logs' "$MANPAGE" || fail "the manual page does not name the log folder"
    grep -qF '~/.cache/qvnas/tessera/Logs' "$MANPAGE" || fail "the manual page does not name the default log folder"
fi
rc=0; run --no-such-option || rc=$?
[ "$rc" -ne 0 ] || fail "an unknown option was taken"
# Nothing was written under HOME: the answers come before the program sets itself up.
[ ! -e "$DIR/home" ] && [ ! -e "$DIR/cache" ] || fail "the answers wrote into HOME or the cache folder"
echo "--help and --version answered without a display"
