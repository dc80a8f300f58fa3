#!/bin/sh
# Runs the extracted package's program (ROOT/usr/bin/tessera) under Xvfb, driven by ROOT/icons.steps, in a
# root without the Breeze icon theme and Qt's SVG support: in a mount namespace of its own (unshare -m -n),
# the theme's folders are covered by empty ones and Qt's SVG plugins and library by an empty file. A veth
# with an address and a default route gives the program the network its start wants.
#   unshare -m -n package-hidden-theme.sh ROOT
set -eu
. "$(dirname "$(readlink -f "$0")")/netns-network.sh"
ROOT="$1"
mount --make-rprivate /
for d in /usr/share/icons/breeze /usr/share/icons/breeze-dark; do
    [ ! -d "$d" ] || mount -t tmpfs qv-no-theme "$d"
done
plugins="$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || true)"
[ -n "$plugins" ] || plugins="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/plugins"
for f in "$plugins/iconengines/libqsvgicon.so" "$plugins/imageformats/libqsvg.so" /usr/lib/*/libQt6Svg.so.6; do
    [ ! -e "$f" ] || mount --bind /dev/null "$(readlink -f "$f")"
done
if [ -e /usr/share/icons/breeze/index.theme ]; then
    echo "the Breeze theme is still visible"
    exit 1
fi
qv_netns_network
mkdir -m 0700 -p "$ROOT/runtime" "$ROOT/home"
exec env HOME="$ROOT/home" XDG_CONFIG_HOME="$ROOT/home/config" XDG_CACHE_HOME="$ROOT/home/cache" \
    XDG_DATA_HOME="$ROOT/home/data" XDG_RUNTIME_DIR="$ROOT/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
    QT_QPA_PLATFORM=xcb QV_AUTOMATION="$ROOT/icons.steps" \
    timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" "$ROOT/usr/bin/tessera"
