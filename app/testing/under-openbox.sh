#!/usr/bin/env bash
# Runs a command on an Xvfb of its own under openbox, a real window manager as users have one, with the Qt
# programs on X11: the window tests click through the X server and read what the window manager stacked.
# Without Xvfb, openbox, xprop, xwininfo or xdotool it skips (exit 77) saying why (scripts/install-deps
# installs them). With QV_OPENBOX_SHOTS=DIR the command runs twice, as a desktop set to English (LANG=C.UTF-8)
# and to Japanese (LANG=ja_JP.UTF-8) asks, and the window tests save a picture of the screen after each of
# their clicks into DIR/en and DIR/ja (nothing else is kept there).
#   [QV_OPENBOX_SHOTS=DIR] under-openbox.sh COMMAND [ARG...]
set -euo pipefail
for tool in Xvfb openbox xprop xwininfo xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps installs it)"; exit 77; }
done
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qv-openbox-XXXXXX")"
XVFB_PID=""
WM_PID=""
cleanup() {
    [ -z "$WM_PID" ] || kill "$WM_PID" 2>/dev/null || true
    [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
    [ -z "$WM_PID" ] || wait "$WM_PID" 2>/dev/null || true
    [ -z "$XVFB_PID" ] || wait "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

mkfifo "$WORK/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1440x900x24 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
n=""
read -r -t 60 n <"$WORK/display" || true
[ -n "$n" ] || { echo "under-openbox: Xvfb did not start:" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$n"

# openbox's own files in the work folder: nothing of the machine's session is read or written.
mkdir -m 0700 -p "$WORK/runtime"
HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/runtime" \
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
WM_PID=$!
# Up once it names itself on the root window.
for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    kill -0 "$WM_PID" 2>/dev/null || { echo "under-openbox: openbox ended:" >&2; cat "$WORK/openbox.log" >&2; exit 1; }
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" ||
    { echo "under-openbox: openbox did not take the display" >&2; exit 1; }

if [ -z "${QV_OPENBOX_SHOTS:-}" ]; then
    XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb "$@"
    exit
fi
rc=0
for pair in en=C.UTF-8 ja=ja_JP.UTF-8; do
    shots="$QV_OPENBOX_SHOTS/${pair%%=*}"
    rm -rf "$shots"
    mkdir -p "$shots"
    # The language from LANG alone: LANGUAGE and the LC_ variables would override it.
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="${pair#*=}" QV_WINDOW_SHOTS="$(cd "$shots" && pwd)" \
        XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=xcb "$@" || rc=$?
done
exit "$rc"
