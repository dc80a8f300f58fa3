#!/bin/sh
# scripts/run under Xvfb, a step file (QV_AUTOMATION) driving the program through the demo: the login window
# shows a QR code, which is read off its picture with zbarimg and confirmed once by the phone command the demo
# prints (scripts/run --phone); the device choice connects to the demo device; a demo file goes up and comes
# back down byte-identical into the demo home's download folder; a picture opens in the viewer, and its
# thumbnail (cached by the file list) is the picture made small, not a stand-in; its Save says on the viewer
# where the picture went, a second copy is "sunset (1).png", both the device's bytes, and a Save that cannot
# write says why on the viewer; a share link is made for it,
# and the link, fetched here with curl as a browser on this machine would, asks for its password and then
# gives the picture's bytes; the song and the clip play (each player's position moves on), the clip (its
# subtitle file beside it) with a subtitle shown; a search for "." lists the files and a picture
# opens from its results; the hidden space gets a first password and is reset with the SMS code the demo
# writes where its start text says, then opens with the new password (a list whose rows fit only without its paging band once spun for ever there); the
# sound goes to the invoking user's sound server (a stand-in socket in /run/user/UID, UID as sudo names it,
# sees the program connect); a download the device holds after its first MiB is left by quitting, which asks
# first. A second run finds that download in its queue and finishes it, byte-identical, and the hidden space
# opens with the password the first run set (the device keeps it); the demo's data, settings and logs stayed
# between the runs. Then nothing it started is left: no process, no network
# namespace, no veth, no file outside the build folder. Runs in a PID, mount and network namespace of its
# own, so what is left is what it started: /tmp, HOME and /run/netns are fresh and empty there. The demo's
# files are the test's own (--demo-dir), made fresh each time.
# Screenshots: the login window with its code, a photo, its saves' notices, the music player, the video
# player, the clip with its subtitle and the quit question (QV_RUN_TEST_KEEP=1 keeps them in BUILD/scripts-run-test).
#   scripts-run.sh SOURCE_DIR BUILD_DIR
# The demo runs under openbox on an Xvfb of its own, as a user's desktop has a window manager.
# Needs root (namespaces), Xvfb, openbox, mosquitto, zbarimg, curl and ffmpeg; else it skips (exit 77) saying why.
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
SRC="$1"
BUILD="$2"
SELF="$(readlink -f "$0")"
if [ -z "${QV_RUN_TEST_INSIDE:-}" ]; then
    for tool in Xvfb openbox xprop xwininfo xdotool mosquitto zbarimg curl ffmpeg; do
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
unset TMPDIR XDG_RUNTIME_DIR PULSE_SERVER PULSE_COOKIE
# The invoking user's sound server, as sudo names the user: a socket that notes each connection and closes it.
SOUND_UID=4242
mkdir -p /run/user
mount -t tmpfs qv-run-user /run/user
mkdir -p "/run/user/$SOUND_UID/pulse"
WORK="$BUILD/scripts-run-test"
rm -rf "$WORK"
mkdir -p "$WORK"
fail() {
    tail -n 80 "$WORK/run.log" 2>/dev/null || true
    echo "FAIL: $1"
    exit 1
}
DEMO="$WORK/demo"
SAVED="$DEMO/home/Demo files/Downloads"
UP="trip-notes.txt"
# The first SMS code the demo device sends (its codes follow from their count); the test checks that the
# demo tells it where the start text says before the steps type it.
SMS_CODE=107919
cat >"$WORK/steps" <<EOF
timeout 120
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
await $WORK/thumbnail-seen
hover files.list sunset.png
click files.hover.6
wait firstSureButton
click firstSureButton
wait secretLinkTextField http://127.0.0.1:
wait secretPasswordTextField pw
await $WORK/share-fetched
click secretCancelButton
gone secretCancelButton
open files.list sunset.png
wait ZROnePageViewController sunset.png
shot ZROnePageViewController $WORK/photo.png
hover ZROnePageViewController
click picview_download
wait ZRNewPhotoController/progress.overlay Picture saved: $SAVED/sunset.png
hover ZROnePageViewController
click picview_download
wait ZRNewPhotoController/progress.overlay Picture saved: $SAVED/sunset (1).png
shot ZRNewPhotoController/progress.overlay $WORK/photo-saved.png
await $WORK/downloads-blocked
hover ZROnePageViewController
click picview_download
wait ZRNewPhotoController/progress.overlay The picture could not be saved in $SAVED:
shot ZRNewPhotoController/progress.overlay $WORK/photo-refused.png
await $WORK/downloads-back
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
wait files.list clip.srt
open files.list clip.mp4
wait videoView picture 320 x 240
# The bars hide two seconds after the mouse last moved: a move over the picture shows them, as a user would.
hover videoView
wait leftTimeLab 00:00:0
lacks leftTimeLab 00:00:00
shot videoView $WORK/video.png
hover videoView
click subTitleOrPlayTypeBtn
click switchBtn
wait subtitle0
click subtitle0
wait subTitleView Demo subtitle
shot subTitleView $WORK/subtitle.png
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
click main.hiddenSpaceBtn
wait hidden.setPw
fill hidden.setPw secret1
fill hidden.setPwAgain secret1
click hidden.setConfirm
wait hidden.list Private
click hidden.lock
wait hidden.password
click hidden.forget
wait hidden.reset.codeButton
click hidden.reset.codeButton
await $WORK/sms-read
fill hidden.reset.code $SMS_CODE
fill hidden.reset.first renewed2
fill hidden.reset.second renewed2
click hidden.reset.sure
gone hidden.resetWindow
fill hidden.password renewed2
click hidden.enter
wait hidden.list Private
click main.allFileBtn
wait files.list Videos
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
click main.allFileBtn
wait files.list Public space
fill main.search bars
key main.search Return
wait files.list bars.avi
hover files.list bars.avi
click files.hover.0
wait settings.download
click settings.download
gone progress.overlay
click main.downloadingBtn
wait transfers.downloadList bars.avi
await $WORK/download-held
key transfers.downloadList Ctrl+Q
wait quit.question 1 transfer is not finished. It will go on the next time you start Tessera.
shot quit.question $WORK/quit.png
click quit.quit
EOF
# The stand-in sound server: notes each connection and closes it (the program then plays without sound).
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(8)
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f:
        f.write("connected\n")
    c.close()
' "/run/user/$SOUND_UID/pulse/native" "$WORK/sound.log" &
SOUND=$!
until [ -S "/run/user/$SOUND_UID/pulse/native" ]; do
    kill -0 "$SOUND" 2>/dev/null || fail "the stand-in sound server did not start"
    sleep 0.1
done
# Waits until the command $1 holds, while the demo $RUN runs (its own time-out ends it); else fails saying $2.
wait_until() {
    until eval "$1"; do
        if ! kill -0 "$RUN" 2>/dev/null; then
            kill "$RUN" 2>/dev/null || true
            wait "$RUN" || true
            fail "$2"
        fi
        sleep 0.1
    done
}
# The first run: the device holds every download after its first MiB, so the video's download is still
# running when the step file quits.
QV_RUN_DEVICE_ARGS="--download-hold-after 1048576" SUDO_UID="$SOUND_UID" QV_AUTOMATION="$WORK/steps" \
    timeout 600 "$SRC/app/testing/under-openbox.sh" \
    "$SRC/scripts/run" --build-dir "$BUILD" --demo-dir "$DEMO" --no-build >"$WORK/run.log" 2>&1 &
RUN=$!
# The phone: the command the demo printed, given the login window's picture once it is saved.
wait_until 'grep -qF "saved to $WORK/login.png" "$WORK/run.log" 2>/dev/null' "no QR code on the screen"
code="$(zbarimg --nodbus --raw -q "$WORK/login.png")" || fail "zbarimg read no code off the login window"
case "$code" in
https://127.0.0.1:*/sl/a\?code=*authID=*) ;;
*) fail "the code does not hold the sign-in service's URL: $code" ;;
esac
phone="$(sed -n 's/^ *\(sudo \)\{0,1\}\([^ ]*scripts\/run --phone.*\)$/\2/p' "$WORK/run.log")"
[ -n "$phone" ] || fail "the demo printed no phone command"
# shellcheck disable=SC2086
(cd "$SRC" && $phone "$WORK/login.png") >"$WORK/phone.log" 2>&1 || fail "the phone: $(cat "$WORK/phone.log")"
# The phone's terminal holds its own words only (no complaint of a session bus it does not need).
if grep -qi 'dbus' "$WORK/phone.log"; then fail "the phone printed D-Bus noise: $(cat "$WORK/phone.log")"; fi
# The picture's thumbnail, once the file list has cached it (the first picture the road lists).
thumbnail() { find "$DEMO/cache" -path '*QVThumbnailCaches*' -type f ! -name '.part-*' 2>/dev/null | head -n 1; }
wait_until '[ -n "$(thumbnail)" ]' "no thumbnail was cached for sunset.png"
cp "$(thumbnail)" "$WORK/thumbnail"
touch "$WORK/thumbnail-seen"
# The share link the window shows, fetched as a browser on this machine would: the password asked, a wrong
# one refused, the right one lists the picture, whose link gives its bytes.
wait_until 'grep -q "secretPasswordTextField = \"" "$WORK/run.log"' "no share link was shown"
link="$(sed -n 's/.*secretLinkTextField = "\(http[^"]*\)".*/\1/p' "$WORK/run.log" | tail -n 1)"
pw="$(sed -n 's/.*secretPasswordTextField = "\([^"]*\)".*/\1/p' "$WORK/run.log" | tail -n 1)"
case "$link" in
http://127.0.0.1:*/s/[0-9]*) ;;
*) fail "the share link does not name this machine's loopback: $link" ;;
esac
[ -n "$pw" ] || fail "the share link has no password"
got="$(curl -s -m 30 -o "$WORK/share-ask.html" -w '%{http_code}' "$link")" || fail "the share link cannot be opened"
[ "$got" = 200 ] && grep -q 'name="pw"' "$WORK/share-ask.html" || fail "the share link does not ask for its password ($got)"
got="$(curl -s -m 30 -o /dev/null -w '%{http_code}' -G --data-urlencode "pw=x$pw" "$link")" || fail "curl"
[ "$got" = 403 ] || fail "a wrong password was answered with $got"
got="$(curl -s -m 30 -o "$WORK/share.html" -w '%{http_code}' -G --data-urlencode "pw=$pw" "$link")" || fail "curl"
[ "$got" = 200 ] && grep -q ">sunset.png</a>" "$WORK/share.html" || fail "the share page does not list the picture ($got)"
href="$(sed -n 's/.*<a href="\([^"]*\)">sunset.png<\/a>.*/\1/p' "$WORK/share.html" | head -n 1)"
curl -s -m 30 -f -o "$WORK/shared.png" "${link%%/s/*}$href" || fail "the shared picture cannot be fetched: $href"
cmp -s "$WORK/shared.png" "$DEMO/nas/user/Pictures/sunset.png" || fail "the shared picture's bytes differ"
touch "$WORK/share-fetched"
# The viewer's third Save finds a file where the download folder should be (root writes into a folder
# whatever its mode): it says why on the viewer; then the folder is back as it was.
wait_until 'grep -qF "saved to $WORK/photo-saved.png" "$WORK/run.log"' "the picture's two saves were not said"
mv "$SAVED" "$SAVED.kept" && : >"$SAVED" || fail "the download folder cannot be put aside"
touch "$WORK/downloads-blocked"
wait_until 'grep -qF "saved to $WORK/photo-refused.png" "$WORK/run.log"' "the refused save was not said"
rm "$SAVED" && mv "$SAVED.kept" "$SAVED" || fail "the download folder cannot be put back"
touch "$WORK/downloads-back"
# The hidden space's password reset: its SMS code, read from the file the start text names.
sms="$(sed -n 's/^ *\(\/.*\/sms-code\)$/\1/p' "$WORK/run.log" | head -n 1)"
[ -n "$sms" ] || fail "the demo did not say where the SMS code is"
wait_until '[ -s "$sms" ]' "the device wrote no SMS code to $sms"
[ "$(cat "$sms")" = "$SMS_CODE" ] || fail "the SMS code told is $(cat "$sms"), not $SMS_CODE"
touch "$WORK/sms-read"
# The quit comes once the device holds the video's download after its first MiB (its partial file has it):
# quitting while the row still said "Processing…" left nothing to go on from.
wait_until '[ -n "$(find "$SAVED" -name "bars.avi*" -type f -size +1023k 2>/dev/null | head -n 1)" ]' \
    "the download of bars.avi wrote nothing"
touch "$WORK/download-held"
rc=0
wait "$RUN" || rc=$?
[ "$rc" -eq 0 ] || fail "scripts/run ended with $rc"
grep -q "automation: FAIL" "$WORK/run.log" && fail "$(grep "automation: FAIL" "$WORK/run.log")"
grep -qF 'main.device = "Home NAS"' "$WORK/run.log" || fail "the main window did not show the device"
grep -q "automation: line [0-9]*: click quit.quit" "$WORK/run.log" || fail "no quit during the download"
grep -q "^phone: 2 answers, 2 as expected" "$WORK/phone.log" || fail "the phone: $(cat "$WORK/phone.log")"
for f in user/Documents/welcome.txt user/Pictures/sunset.png user/Music/scale.wav user/Videos/bars.avi \
    user/Videos/clip.mp4 user/Videos/clip.srt public/Family/notice.txt hidden/Private/diary.txt; do
    [ -s "$DEMO/nas/$f" ] || fail "the demo device lacks $f"
done
large="$DEMO/nas/user/Large files/disk-image.bin"
[ "$(stat -c %s "$large")" -ge 1073741824 ] || fail "the large file is not large: $(stat -c %s "$large")"
# The demo files went up into the user's space; one came down into the demo home's download folder, unchanged.
cmp -s "$DEMO/nas/user/Demo files/$UP" "$DEMO/home/Demo files/$UP" || fail "the upload is not on the device as it was"
cmp -s "$DEMO/home/Demo files/Downloads/$UP" "$DEMO/home/Demo files/$UP" ||
    fail "the download is not in the demo home's download folder as it was: $(ls "$DEMO/home/Demo files/Downloads")"
grep -qF "downloads stay in $DEMO/home/Demo files/Downloads" "$WORK/run.log" || fail "the demo did not say where"
# The viewer's two saves: the device's picture, the second beside the first as "sunset (1).png", each with
# the modes of a download (the user's umask, not the program's own); the refused one left nothing.
for copy in "sunset.png" "sunset (1).png"; do
    cmp -s "$SAVED/$copy" "$DEMO/nas/user/Pictures/sunset.png" || fail "the saved $copy is not the device's picture"
    [ "$(stat -c %a "$SAVED/$copy")" = "$(stat -c %a "$SAVED/$UP")" ] ||
        fail "the saved $copy has mode $(stat -c %a "$SAVED/$copy"), a download $(stat -c %a "$SAVED/$UP")"
done
set -- "$SAVED"/sunset*
[ "$#" -eq 2 ] || fail "the saves left other copies: $*"
# The thumbnail is the picture made small: both at 16 x 16, their pixels differ little on average (the
# stand-in gradient differs from this picture by far more).
small() { ffmpeg -v error -nostdin -i "$1" -vf scale=16:16 -f rawvideo -pix_fmt rgb24 - 2>/dev/null | od -An -v -tu1; }
small "$WORK/thumbnail" >"$WORK/thumbnail.rgb" && small "$DEMO/nas/user/Pictures/sunset.png" >"$WORK/sunset.rgb" ||
    fail "ffmpeg cannot read the thumbnail"
apart="$(paste -d' ' "$WORK/thumbnail.rgb" "$WORK/sunset.rgb" | awk '{n = NF / 2; for (k = 1; k <= n; k++) {
    d = $k - $(k + n); s += d < 0 ? -d : d; c++ } } END { print (c == 768) ? int(s / c) : 999 }')"
[ "$apart" -le 16 ] || fail "the thumbnail is not the picture made small (mean difference $apart)"
# The sound went to the invoking user's sound server.
grep -qF "sound goes to unix:/run/user/$SOUND_UID/pulse/native" "$WORK/run.log" || fail "the demo named no sound server"
grep -q connected "$WORK/sound.log" 2>/dev/null || fail "the program did not reach the sound server"
# Quitting during the download left its partial; the second run, on the same data, finishes it.
partial="$(find "$DEMO/home/Demo files/Downloads" -name 'bars.avi*' -type f | head -n 1)"
[ -n "$partial" ] || fail "quitting during the download left no partial file"
[ -e "$DEMO/home/Demo files/Downloads/bars.avi" ] && fail "the held download ended before the quit"
cat >"$WORK/steps2" <<EOF
timeout 120
wait login.usePassword
click login.usePassword
wait login.phone
fill login.phone 13800000000
fill login.password lantern-42
click login.signIn
wait choice.devices Home NAS    online    on this network
select choice.devices Home NAS
click choice.connect
wait main.device Home NAS
click main.hiddenSpaceBtn
wait hidden.password
fill hidden.password renewed2
click hidden.enter
wait hidden.list Private
click main.transportFinishedBtn
wait transfers.finishedList bars.avi
shot transfers.finishedList $WORK/finished.png
quit
EOF
RUN=""
QV_AUTOMATION="$WORK/steps2" timeout 600 "$SRC/app/testing/under-openbox.sh" \
    "$SRC/scripts/run" --build-dir "$BUILD" --demo-dir "$DEMO" --no-build >"$WORK/run2.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "the second scripts/run ended with $rc: $(tail -n 40 "$WORK/run2.log")"
grep -q "automation: FAIL" "$WORK/run2.log" && fail "second run: $(grep "automation: FAIL" "$WORK/run2.log")"
cmp -s "$DEMO/home/Demo files/Downloads/bars.avi" "$DEMO/nas/user/Videos/bars.avi" ||
    fail "the download the first run left did not finish whole in the second"
kill "$SOUND" 2>/dev/null || true
wait "$SOUND" 2>/dev/null || true
# The pictures: no picture of one colour.
mkdir -m 0700 "$WORK/runtime"
for png in login main photo photo-saved photo-refused music video subtitle quit finished; do
    XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=offscreen "$BUILD/app/tessera-gallery" --check-png "$WORK/$png.png" ||
        fail "the $png picture"
done

# Nothing left: this shell is PID 1 here, ps its child; anything else was started by the run, but for the
# harness's own X server, which may still be stopping: wait until it has gone. Processes that
# have ended (zombies handed to this shell) are not left. One that never ends meets the test's time-out.
while ps -e -o args= | grep -q '^Xvfb '; do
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
echo "PASS: QR code read and confirmed by the phone, main window, a file up and down, a photo and its thumbnail"
echo "  (mean difference $apart), the photo saved twice and a save refused, each said on the viewer, a share"
echo "  link fetched with its password, the song and the clip with a subtitle played, a picture from the search"
echo "  results, the sound server reached, quit during a download that the second run finished; nothing left"
