# File actions through the real program, sourced by tessera-e2e.sh on the LAN road once its own runs are
# over (it uses that script's DIR, CERTS, PASSWORD_STEPS, DEVICE_NAME, ROW, run_program, restart_emulator
# and fail). A fresh emulator serves the same folder with a few more files; the program signs in, copies a
# file into another folder through the picker, moves one there, opens a text file (no viewer for it: the
# program says so), opens a picture in the viewer by a double click and then the folder, which lists both. The served disk is checked afterwards: the copy
# is byte-equal beside its source, the moved file only at its target, nothing else in the folder touched;
# and the emulator saw nothing it objects to.
echo "readme for the copy" >"$DIR/dev/readme.txt"
echo "moved by hand" >"$DIR/dev/move-me.txt"
mkdir -p "$DIR/dev/dst"
echo "already there" >"$DIR/dev/dst/keep.txt"
cp "$DIR/dev/photos/a.jpg" "$DIR/dev/view-me.jpg"
# The web server on port 80, where the viewer fetches the picture on the LAN.
restart_emulator "$DIR/emu-actions.out" --web-port 80

cat >"$DIR/actions.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list readme.txt
# Copy: the file, the picker, its folder, OK; the program reports the end.
select files.list readme.txt
click files.copy
wait selectPath.tree dst
select selectPath.tree dst
wait selectPath.path /dst
shot selectPath.tree $DIR/actions-picker.png
click selectPath.ok
gone selectPath.ok
wait hud.brief Done
# Move: the row leaves the list once the device has moved it.
select files.list move-me.txt
click files.move
wait selectPath.tree dst
select selectPath.tree dst
wait selectPath.path /dst
click selectPath.ok
gone selectPath.ok
lacks files.list move-me.txt
# A text file has no viewer here: the program says so instead of opening anything.
open files.list readme.txt
wait hud.brief cannot be opened here
# A picture opens in the viewer.
open files.list view-me.jpg
wait ZROnePageViewController view-me.jpg
# The folder lists what came in.
open files.list dst
wait files.list keep.txt
wait files.list move-me.txt
wait files.list readme.txt
shot files.list $DIR/actions-dst.png
quit
EOF
run_program actions "$CERTS/root.pem" "$DIR/actions.steps"
grep -q "automation: FAIL" "$DIR/actions.log" && fail "file actions: $(grep "automation: FAIL" "$DIR/actions.log")"
[ "$RUN_RC" -eq 0 ] || fail "file actions: the program ended with $RUN_RC"
cmp -s "$DIR/dev/readme.txt" "$DIR/dev/dst/readme.txt" || fail "file actions: the copy is not at its target"
[ -f "$DIR/dev/dst/move-me.txt" ] || fail "file actions: the moved file is not at its target"
[ -e "$DIR/dev/move-me.txt" ] && fail "file actions: the moved file is still at its source"
[ "$(cat "$DIR/dev/dst/move-me.txt")" = "moved by hand" ] || fail "file actions: the moved file changed"
[ "$(cat "$DIR/dev/dst/keep.txt")" = "already there" ] || fail "file actions: the target's own file changed"
[ "$(find "$DIR/dev/dst" -mindepth 1 | wc -l)" -eq 3 ] || fail "file actions: more in the target than expected"
for png in actions-picker actions-dst; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "commands:.* 159=1\b" "$DIR/emu-actions.out" || fail "file actions: the device did not see exactly one copy"
grep -q "commands:.* 160=1\b" "$DIR/emu-actions.out" || fail "file actions: the device did not see exactly one move"
grep -q "violation:" "$DIR/emu-actions.out" && fail "file actions: the device saw a violation"
echo "file actions: copied and moved through the picker, the text file refused with a message, a picture shown in the viewer, the folder listed"
