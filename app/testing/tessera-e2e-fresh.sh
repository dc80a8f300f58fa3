# The file list tells what is true, through the real program; sourced by tessera-e2e.sh on the LAN road (it
# uses that script's DIR, NS, DEVICE_IF, CERTS, PASSWORD_STEPS, DEVICE_NAME, ROW, GALLERY, run_program,
# restart_emulator, wait_for and fail).
#  - A file uploaded while the root list is on screen shows as a row of that list without a refresh, and
#    lies on the device's disk; so does a folder uploaded there (its files, subfolders and an empty folder),
#    whose row comes with the folder task's end.
#  - With the device's link set down, opening a folder ends in the failed state: its reason in words and
#    "Try again" (never the empty folder's picture); with the link back up, "Try again" fills the folder.
# The step file waits (await) for the files this script makes once it has cut or restored the link.
mkdir -m 0700 -p "$DIR/fresh"
echo "fresh from the desktop" >"$DIR/fresh/fresh-upload.txt"
# A folder of four files, with a subfolder of files, one below it, and an empty folder.
rm -rf "$DIR/fresh/up-tree"
mkdir -p "$DIR/fresh/up-tree/sub one/deeper" "$DIR/fresh/up-tree/empty"
for f in a.txt b.txt c.bin "d e.txt" "sub one/f.txt" "sub one/g.txt" "sub one/deeper/h.txt"; do
    echo "up-tree $f" >"$DIR/fresh/up-tree/$f"
done
head -c 70000 /dev/urandom >"$DIR/fresh/up-tree/c.bin"
rm -f "$DIR/fresh/cut.ready" "$DIR/fresh/back.ready" "$DIR/fresh/rc"
# Waits up to $1 tenths of a second for the text $2 in the run's log; gives up at once when the run ended.
fresh_wait() {
    local i=0
    while ! grep -qF -- "$2" "$DIR/fresh.log" 2>/dev/null; do
        [ ! -e "$DIR/fresh/rc" ] || return 1
        i=$((i + 1))
        [ "$i" -lt "$1" ] || return 1
        sleep 0.1
    done
}
restart_emulator "$DIR/emu-fresh.out"
cat >"$DIR/fresh.steps" <<EOF
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list docs
lacks files.list fresh-upload.txt
lacks files.list up-tree
click main.upload
wait main.openPanel
fill fileNameEdit $DIR/fresh/fresh-upload.txt
click openPanel.accept
wait selectPath.ok
click selectPath.ok
wait files.list fresh-upload.txt
click main.upload
wait main.openPanel
fill fileNameEdit up-tree
click openPanel.accept
wait selectPath.ok
click selectPath.ok
timeout 30
wait files.list up-tree
timeout 90
shot files.list $DIR/fresh-row.png
await $DIR/fresh/cut.ready
open files.list docs
wait listStateRetry
wait listStateWords
shot listStateWords $DIR/fresh-cut.png
await $DIR/fresh/back.ready
click listStateRetry
wait files.list notes.txt
gone listStateWords
quit
EOF
(
    run_program fresh "$CERTS/root.pem" "$DIR/fresh.steps"
    echo "$RUN_RC" >"$DIR/fresh/rc"
) &
FRESH_RUN=$!
# Once the new row is on screen: the link goes down, and the program is told so.
if fresh_wait 1200 "fresh-row.png"; then
    ip netns exec "$NS" ip link set "$DEVICE_IF" down || fail "fresh: the device's link could not be set down"
    touch "$DIR/fresh/cut.ready"
    # The failed state on screen: the link comes back.
    if fresh_wait 1200 "fresh-cut.png"; then
        ip netns exec "$NS" ip link set "$DEVICE_IF" up || fail "fresh: the device's link could not be set up"
        touch "$DIR/fresh/back.ready"
    fi
fi
# The device's link is up again whatever happened, for what follows.
ip netns exec "$NS" ip link set "$DEVICE_IF" up 2>/dev/null || true
wait "$FRESH_RUN" || true
grep -q "automation: FAIL" "$DIR/fresh.log" && fail "$(grep "automation: FAIL" "$DIR/fresh.log")"
[ "$(cat "$DIR/fresh/rc" 2>/dev/null)" = 0 ] || fail "fresh: the program ended with $(cat "$DIR/fresh/rc" 2>/dev/null)"
# The row was waited for on screen (no refresh was asked for: it came with the upload's end); the file on
# the device.
uploaded="$(find "$DIR/dev" -name fresh-upload.txt -type f | head -n 1)"
[ -n "$uploaded" ] || fail "fresh: the upload is not on the device"
cmp -s "$uploaded" "$DIR/fresh/fresh-upload.txt" || fail "fresh: the uploaded bytes differ"
# The folder's row was waited for on screen too; on the device, the same tree, empty folder included.
tree="$(find "$DIR/dev" -name up-tree -type d | head -n 1)"
[ -n "$tree" ] || fail "fresh: the uploaded folder is not on the device"
diff -r "$DIR/fresh/up-tree" "$tree" >"$DIR/fresh/tree.diff" 2>&1 ||
    fail "fresh: the uploaded folder differs on the device: $(head -n 5 "$DIR/fresh/tree.diff")"
words="$(sed -n 's/.*automation: line [0-9]*: listStateWords = "\(.*\)"/\1/p' "$DIR/fresh.log" | head -n 1)"
[ -n "$words" ] || fail "fresh: the failed state showed no words"
[ "$words" != "This folder is empty" ] || fail "fresh: the cut link was drawn as an empty folder"
for png in fresh-row fresh-cut; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
echo "fresh: the uploads' rows came without a refresh (${uploaded#"$DIR/dev"}, ${tree#"$DIR/dev"}: $(find "$tree" -type f | wc -l) files); link down: \"$words\"; link up: Try again filled the folder"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
