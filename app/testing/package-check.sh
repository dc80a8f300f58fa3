#!/bin/sh
# The Debian package: scripts/package builds it from the install rules; it is extracted (dpkg-deb -x) into a
# scratch root, where the program answers --version (its first line) with the package's version without a
# display, the desktop entry passes desktop-file-validate, the icon is there at every freedesktop size (a PNG
# of that size), and the runtime dependencies name the libraries and plugins the program needs; lintian
# reports no error and no hardening remark. Then the extracted program runs under Xvfb in a root without the
# Breeze icon theme and Qt's SVG support (package-hidden-theme.sh) and its login window draws its icons
# (root; else that part is skipped, saying why).
#   package-check.sh SOURCE_DIR BUILD_DIR
# Needs dpkg-deb, cpack, desktop-file-validate and lintian; else it skips (exit 77) saying why.
set -eu
# The automation's lines (what the window drew) are information lines: the terminal shows them on request.
export QV_VERBOSE="${QV_VERBOSE:-info}"
SRC="$1"
BUILD="$2"
for tool in dpkg-deb dpkg-shlibdeps cpack desktop-file-validate lintian; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps)"; exit 77; }
done
ROOT="$(mktemp -d "$BUILD/package-check.XXXXXX")"
trap 'rm -rf "$ROOT"' EXIT
fail() {
    echo "FAIL: $1"
    exit 1
}

deb="$("$SRC/scripts/package" --build-dir "$BUILD" --no-build 2>"$ROOT/package.err" | tail -n 1)"
[ -f "$deb" ] || fail "scripts/package made no package"
# The command that installs it, as the one who ran it can give it: root without sudo, sudo's user with it.
install="$(sed -n 's/^scripts\/package: install it with: //p' "$ROOT/package.err")"
want="apt install "
if [ -n "${SUDO_UID:-}" ] || { [ "$(id -u)" != 0 ] && command -v sudo >/dev/null 2>&1; }; then
    want="sudo apt install "
fi
case "$install" in
"$want"*"/$(basename "$deb")"*) ;;
*) fail "scripts/package named the install as \"$install\" (expected \"$want.../$(basename "$deb")\")" ;;
esac
version="$(dpkg-deb -f "$deb" Version)"
dpkg-deb -x "$deb" "$ROOT"

# The program from the extracted tree, without a display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$ROOT/home" "$ROOT/usr/bin/tessera" --version \
    >"$ROOT/version.out" 2>&1 || fail "the extracted tessera --version failed: $(cat "$ROOT/version.out")"
out="$(head -n 1 "$ROOT/version.out")"
[ "$out" = "tessera $version" ] || fail "tessera --version says \"$out\", the package \"$version\""

desktop-file-validate "$ROOT/usr/share/applications/tessera.desktop" >"$ROOT/validate.out" 2>&1 ||
    fail "the desktop entry: $(cat "$ROOT/validate.out")"
[ ! -s "$ROOT/validate.out" ] || fail "the desktop entry: $(cat "$ROOT/validate.out")"
grep -qx "Icon=tessera" "$ROOT/usr/share/applications/tessera.desktop" || fail "the desktop entry names another icon"
[ -s "$ROOT/usr/share/man/man1/tessera.1.gz" ] || fail "no manual page"
for size in 16 22 24 32 48 64 128 256; do
    png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/tessera.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    got="$(python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")"
    [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

depends="$(dpkg-deb -f "$deb" Depends)"
for need in libqt6widgets6 libvlc5 vlc-plugin-base vlc-plugin-video-output libqrencode4 libsqlite3-0; do
    printf '%s' "$depends" | grep -q "\(^\|, \)$need\( \|,\|$\)" || fail "the package does not depend on $need: $depends"
done

desktop="$ROOT/usr/share/applications/tessera.desktop"
grep -q "^Keywords=.*NAS" "$desktop" || fail "the desktop entry has no keywords"
for lang in zh_CN zh_TW ja; do
    grep -q "^Keywords\[$lang\]=" "$desktop" || fail "the desktop entry's keywords are not in $lang"
done

lintian --fail-on error --display-info "$deb" >"$ROOT/lintian.out" 2>&1 ||
    fail "lintian: $(cat "$ROOT/lintian.out")"
grep -q "^E:" "$ROOT/lintian.out" && fail "lintian: $(cat "$ROOT/lintian.out")"
grep -q "hardening-" "$ROOT/lintian.out" && fail "lintian: $(grep "hardening-" "$ROOT/lintian.out")"

# The icons without the theme: the program runs from the extracted tree in a root where Breeze and Qt's SVG
# plugins and library are hidden; the login window's icon-only buttons report the pictures they draw.
if ! command -v xvfb-run >/dev/null 2>&1; then
    icons="not checked: xvfb-run missing"
elif [ "$(id -u)" != 0 ] || ! unshare -m -n true 2>/dev/null; then
    icons="not checked: hiding the theme needs root (mount and network namespaces)"
else
    printf '%s\n' "timeout 60" "wait login.usePasswordCorner picture" "click login.usePasswordCorner" \
        "wait login.useQRCode picture" "wait login.eye picture" "shot login.useQRCode $ROOT/icons-login.png" \
        "quit" >"$ROOT/icons.steps"
    rc=0
    unshare -m -n "$(dirname "$(readlink -f "$0")")/package-hidden-theme.sh" "$ROOT" >"$ROOT/icons.log" 2>&1 || rc=$?
    grep -q "automation: FAIL" "$ROOT/icons.log" && fail "without the theme: $(grep "automation: FAIL" "$ROOT/icons.log")"
    [ "$rc" -eq 0 ] || fail "without the theme the program ended with $rc: $(tail -n 20 "$ROOT/icons.log")"
    grep -q 'login.eye = "picture' "$ROOT/icons.log" ||
        fail "without the theme no icon was drawn: $(tail -n 20 "$ROOT/icons.log")"
    [ -s "$ROOT/icons-login.png" ] || fail "without the theme: no picture of the login window"
    [ -z "${QV_PACKAGE_KEEP:-}" ] || cp "$ROOT/icons-login.png" "$BUILD/package-icons-login.png"
    icons="drawn without Breeze and Qt's SVG support"
fi
echo "PASS: $(basename "$deb"): $(dpkg-deb -c "$deb" | wc -l) entries, tessera --version \"$out\", desktop entry"
echo "  and icons valid, lintian: $(grep -c "^[WE]:" "$ROOT/lintian.out" || true) remarks; the window's icons $icons"
