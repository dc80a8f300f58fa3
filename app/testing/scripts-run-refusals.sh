#!/bin/sh
# scripts/run's refusal before any set-up, in words its reader can act on: a user who is not root is sent to
# sudo; root that may not make network namespaces (a container started without the right) is told that, not
# sent to sudo, which would change nothing. Stand-ins for id and unshare on PATH play the two; nothing is built
# or started. Its help names how to set the build's jobs.
#   scripts-run-refusals.sh SOURCE_DIR
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
SRC="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/id" <<'EOF'
#!/bin/sh
if [ "${1:-}" = -u ]; then echo "$FAKE_UID"; exit 0; fi
exec /usr/bin/id "$@"
EOF
cat >"$work/bin/unshare" <<'EOF'
#!/bin/sh
[ "$FAKE_UNSHARE" = allowed ] && exit 0
echo "unshare: unshare failed: Operation not permitted" >&2
exit 1
EOF
chmod +x "$work/bin/id" "$work/bin/unshare"
failed=0
# uid | unshare | exit status | words said | words not said
cases='
1000|allowed|77|(sudo scripts/run)|-
1000|refused|77|(sudo scripts/run)|-
0|refused|77|root here may not make network namespaces|sudo
'
printf '%s\n' "$cases" | while IFS='|' read -r uid unshare want_rc said not_said; do
    [ -n "$uid" ] || continue
    rc=0
    out=$(env PATH="$work/bin:$PATH" FAKE_UID="$uid" FAKE_UNSHARE="$unshare" "$SRC/scripts/run" --no-build \
        --build-dir "$work/build" --demo-dir "$work/demo" 2>&1) || rc=$?
    case "$out" in *"$said"*) ok=1 ;; *) ok=0 ;; esac
    if [ "$not_said" != - ]; then
        case "$out" in *"$not_said"*) ok=0 ;; esac
    fi
    if [ "$rc" != "$want_rc" ] || [ "$ok" != 1 ]; then
        echo "FAIL: uid $uid, namespaces $unshare: exit $rc (expected $want_rc), said: $out"
        exit 1
    fi
done || failed=1
[ "$failed" = 0 ] || exit 1
# Its help names the variable that sets how many jobs its build runs.
rc=0
out=$("$SRC/scripts/run" --help 2>&1) || rc=$?
case "$out" in *CMAKE_BUILD_PARALLEL_LEVEL=N*) ok=1 ;; *) ok=0 ;; esac
[ "$rc" = 0 ] && [ "$ok" = 1 ] || { echo "FAIL: scripts/run --help: exit $rc, said: $out"; exit 1; }
echo "PASS: scripts/run sent a user to sudo and told a root without namespaces why, before any set-up; its help"
echo "      names CMAKE_BUILD_PARALLEL_LEVEL"
