#!/bin/sh
# scripts/run under Xvfb, a step file (QV_AUTOMATION) driving the program through the demo: the login window
# shows a QR code, which is read off its picture with zbarimg and confirmed once by the phone command the demo
# prints (scripts/run --phone); the device choice connects to the demo device; a demo file goes up and comes
# back down byte-identical into the demo home's download folder; a picture opens in the viewer; the song and
# the video play (each player's position moves on); a search for "." lists the files and a picture opens from
# its results (a list whose rows fit only without its paging band once spun for ever there); quit. Then nothing
# it started is left: no process, no network namespace, no veth, no file outside the build folder. Runs in a
# PID, mount and network namespace of its own, so what is left is what it started: /tmp, HOME and /run/netns
# are fresh and empty there. The demo's files are the test's own (--demo-dir), made fresh each time.
# Screenshots: the login window with its code, a photo, the music player and the video player
# (QV_RUN_TEST_KEEP=1 keeps them in BUILD/scripts-run-test).
#   scripts-run.sh SOURCE_DIR BUILD_DIR
# Needs root (namespaces), xvfb-run, mosquitto and zbarimg; else it skips (exit 77) saying why.
set -eu
SRC="$1"
BUILD="$2"
SELF="$(readlink -f "$0")"
if [ -z "${QV_RUN_TEST_INSIDE:-}" ]; then
    for tool in xvfb-run mosquitto zbarimg; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps)"; exit 77; }
    done
    if [ "$(id -u)" != 0 ] || ! unshare -m -p -n -f --mount-proc true 2>/dev/null; then
        echo "SKIP: needs root (PID, mount and network namespaces)"
        exit 77
    fi
    exec env QV_RUN_TEST_INSIDE=1 unshare -m -p -n -f --mount-proc "$SELF" "$@"
fi

ip link set lo up
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs qv-run-netns /run/netns
# A source or build folder under /tmp stays reachable at its own path over the fresh /tmp.
kept=""
for d in "$SRC" "$BUILD"; do
    case "$d/" in /tmp/*) kept="$kept ${d#/tmp/}" ;; esac
done
if [ -n "$kept" ]; then
    mkdir -p /mnt
    mount -t tmpfs qv-run-keep /mnt
    mkdir /mnt/src /mnt/build
    mount --bind "$SRC" /mnt/src
    mount --bind "$BUILD" /mnt/build
fi
mount -t tmpfs qv-run-tmp /tmp
if [ -n "$kept" ]; then
    mkdir -p "$SRC" "$BUILD"
    mount --bind /mnt/src "$SRC"
    mount --bind /mnt/build "$BUILD"
fi
mkdir /tmp/home
export HOME=/tmp/home
unset TMPDIR
WORK="$BUILD/scripts-run-test"
rm -rf "$WORK"
mkdir -p "$WORK"
fail() {
    tail -n 80 "$WORK/run.log" 2>/dev/null || true
    echo "FAIL: $1"
    exit 1
}
DEMO="$WORK/demo"
UP="trip-notes.txt"
cat >"$WORK/steps" <<EOF
timeout 60
wait login.qrImage picture
shot login.qrImage $WORK/login.png
wait choice.devices Home NAS    online    on this network
select choice.devices Home NAS
click choice.connect
wait main.device Home NAS
wait files.list Videos
shot main.device $WORK/main.png
click main.upload
wait main.openPanel
fill fileNameEdit Demo files
click openPanel.accept
wait selectPath.ok
click selectPath.ok
gone progress.overlay
click main.uploadingBtn
wait transfers.emptyText
click main.allFileBtn
open files.list Pictures
wait files.list sunset.png
open files.list sunset.png
wait ZROnePageViewController sunset.png
shot ZROnePageViewController $WORK/photo.png
close ZROnePageViewController
gone ZROnePageViewController
click breadcrumb.start
wait files.list Music
open files.list Music
wait files.list scale.wav
open files.list scale.wav
wait leftTimeLab 00:00:0
lacks leftTimeLab 00:00:00
shot leftTimeLab $WORK/music.png
close leftTimeLab
gone leftTimeLab
click breadcrumb.start
wait files.list Videos
open files.list Videos
wait files.list bars.avi
open files.list bars.avi
wait videoView picture 160 x 120
wait leftTimeLab 00:00:0
lacks leftTimeLab 00:00:00
shot videoView $WORK/video.png
close videoView
gone videoView
fill main.search .
key main.search Return
wait files.list sunset.png
open files.list sunset.png
wait ZROnePageViewController sunset.png
close ZROnePageViewController
gone ZROnePageViewController
wait files.list sunset.png
fill main.search trip
key main.search Return
wait files.list $UP
hover files.list $UP
click files.hover.0
wait settings.download
click settings.download
gone progress.overlay
click main.downloadingBtn
wait transfers.emptyText
quit
EOF
QV_AUTOMATION="$WORK/steps" timeout 240 xvfb-run -a -s "-screen 0 1440x900x24" \
    "$SRC/scripts/run" --build-dir "$BUILD" --demo-dir "$DEMO" --no-build >"$WORK/run.log" 2>&1 &
RUN=$!
# The phone: the command the demo printed, given the login window's picture once it is saved.
i=0
until grep -qF "saved to $WORK/login.png" "$WORK/run.log" 2>/dev/null; do
    i=$((i + 1))
    if ! kill -0 "$RUN" 2>/dev/null || [ "$i" -ge 900 ]; then
        kill "$RUN" 2>/dev/null || true
        wait "$RUN" || true
        fail "no QR code on the screen"
    fi
    sleep 0.1
done
code="$(zbarimg --raw -q "$WORK/login.png")" || fail "zbarimg read no code off the login window"
case "$code" in
https://127.0.0.1:*/sl/a\?code=*authID=*) ;;
*) fail "the code does not hold the sign-in service's URL: $code" ;;
esac
phone="$(sed -n 's/^ *\(sudo \)\{0,1\}\(scripts\/run --phone.*\)$/\2/p' "$WORK/run.log")"
[ -n "$phone" ] || fail "the demo printed no phone command"
# shellcheck disable=SC2086
(cd "$SRC" && $phone "$WORK/login.png") >"$WORK/phone.log" 2>&1 || fail "the phone: $(cat "$WORK/phone.log")"
rc=0
wait "$RUN" || rc=$?
[ "$rc" -eq 0 ] || fail "scripts/run ended with $rc"
grep -q "automation: FAIL" "$WORK/run.log" && fail "$(grep "automation: FAIL" "$WORK/run.log")"
grep -qF 'main.device = "Home NAS"' "$WORK/run.log" || fail "the main window did not show the device"
grep -q "automation: line [0-9]*: quit" "$WORK/run.log" || fail "no quit step"
grep -q "^phone: 2 answers, 2 as expected" "$WORK/phone.log" || fail "the phone: $(cat "$WORK/phone.log")"
for f in user/Documents/welcome.txt user/Pictures/sunset.png user/Music/scale.wav user/Videos/bars.avi \
    public/Family/notice.txt hidden/Private/diary.txt; do
    [ -s "$DEMO/nas/$f" ] || fail "the demo device lacks $f"
done
# The demo files went up into the user's space; one came down into the demo home's download folder, unchanged.
cmp -s "$DEMO/nas/user/Demo files/$UP" "$DEMO/home/Demo files/$UP" || fail "the upload is not on the device as it was"
cmp -s "$DEMO/home/Demo files/Downloads/$UP" "$DEMO/home/Demo files/$UP" ||
    fail "the download is not in the demo home's download folder as it was: $(ls "$DEMO/home/Demo files/Downloads")"
grep -qF "downloads stay in $DEMO/home/Demo files/Downloads" "$WORK/run.log" || fail "the demo did not say where"
# The pictures: no picture of one colour.
mkdir -m 0700 "$WORK/runtime"
for png in login main photo music video; do
    XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=offscreen "$BUILD/app/tessera-gallery" --check-png "$WORK/$png.png" ||
        fail "the $png picture"
done

# Nothing left: this shell is PID 1 here, ps its child; anything else was started by the run, but for the
# harness's own X server, which xvfb-run stops without waiting for it: wait until it has gone. Processes that
# have ended (zombies handed to this shell) are not left.
i=0
while ps -e -o args= | grep -q '^Xvfb '; do
    i=$((i + 1))
    [ "$i" -lt 300 ] || fail "the X server did not end"
    sleep 0.1
done
ps -e -o pid= -o ppid= -o stat= -o args= >"$WORK/ps"
left="$(awk -v me=$$ '$1 != me && $3 !~ /^Z/ && !($2 == me && $4 == "ps")' "$WORK/ps")"
[ -z "$left" ] || fail "processes left: $left"
[ -z "$(ls -A /run/netns)" ] || fail "namespaces left: $(ls -A /run/netns)"
links="$(ip -o link show | awk -F': ' '{print $2}' | grep -vx lo || true)"
[ -z "$links" ] || fail "links left: $links"
[ -z "$(ls -A /tmp/home)" ] || fail "files left in HOME: $(ls -A /tmp/home)"
stray="$(ls -A /tmp | grep -v '^\.X11-unix$\|^home$' || true)"
for k in $kept; do stray="$(printf '%s\n' "$stray" | grep -vx "${k%%/*}" || true)"; done
[ -z "$stray" ] || fail "files left in /tmp: $stray"
[ ! -e "$DEMO/tmp" ] || fail "the run's folder was not removed: $(ls -A "$DEMO/tmp")"
[ -n "${QV_RUN_TEST_KEEP:-}" ] || rm -rf "$WORK"
echo "PASS: QR code read and confirmed by the phone, main window, a file up and down, a photo, the song and the"
echo "  video played, a picture from the search results, quit; nothing left"
