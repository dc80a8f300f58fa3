# The recycle bin through the real program, sourced by tessera-e2e.sh on the LAN road (it uses that
# script's DIR, CERTS, PASSWORD_STEPS, DEVICE_NAME, ROW, GALLERY, run_program, restart_emulator and fail).
# Two files are deleted from their folder in the file list and appear in the bin; one is restored and
# appears again in its folder's open list without a press of refresh; then the bin is emptied: its "Done"
# shows alone (no empty words, no indicator beside it), then the empty bin's words alone. The served disk
# is checked afterwards: the restored file back, byte-equal, the other gone, the bin folder empty.
mkdir -p "$DIR/dev/bin"
echo "comes back from the bin" >"$DIR/dev/bin/restore-me.txt"
cp "$DIR/dev/bin/restore-me.txt" "$DIR/restore-me.device"
echo "emptied away" >"$DIR/dev/bin/purge-me.txt"
restart_emulator "$DIR/emu-recycle.out"

cat >"$DIR/recycle.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list bin
open files.list bin
wait files.list restore-me.txt
# Both into the bin.
select files.list restore-me.txt
key files.list Delete
wait files.sheet.ok
key files.sheet Return
gone files.sheet.ok
lacks files.list restore-me.txt
select files.list purge-me.txt
key files.list Delete
wait files.sheet.ok
key files.sheet Return
gone files.sheet.ok
lacks files.list purge-me.txt
# The bin lists them; one comes back.
click main.recycleBtn
wait recycle.list restore-me.txt
wait recycle.list purge-me.txt
select recycle.list restore-me.txt
click recycle.restore
wait recycle.confirm
key recycle.confirm Return
gone recycle.confirm
lacks recycle.list restore-me.txt
# Its folder, open in the file list, shows it again.
click main.allFileBtn
wait files.list restore-me.txt
shot files.list $DIR/recycle-restored.png
# Emptying: "Done" alone, then the empty bin's words alone.
click main.recycleBtn
wait recycle.list purge-me.txt
click recycle.empty
wait recycle.confirm
key recycle.confirm Return
gone recycle.confirm
wait hud.brief Done
shot recycle.list $DIR/recycle-done.png
timeout 1
gone listStateWords
gone listStateLoading
timeout 60
wait listStateWords The recycle bin is empty
timeout 1
gone hud.brief
gone listStateLoading
timeout 60
shot recycle.list $DIR/recycle-empty.png
quit
EOF
run_program recycle "$CERTS/root.pem" "$DIR/recycle.steps"
grep -q "automation: FAIL" "$DIR/recycle.log" && fail "recycle bin: $(grep "automation: FAIL" "$DIR/recycle.log")"
[ "$RUN_RC" -eq 0 ] || fail "recycle bin: the program ended with $RUN_RC"
cmp -s "$DIR/dev/bin/restore-me.txt" "$DIR/restore-me.device" || fail "recycle bin: the restored file is not back"
[ -e "$DIR/dev/bin/purge-me.txt" ] && fail "recycle bin: the emptied file is back in its folder"
[ -z "$(find "$DIR/dev.recycle" -mindepth 1 2>/dev/null)" ] ||
    fail "recycle bin: left in the bin folder: $(ls "$DIR/dev.recycle")"
for png in recycle-restored recycle-done recycle-empty; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "violation:" "$DIR/emu-recycle.out" && fail "recycle bin: the device saw a violation"
echo "recycle bin: two files deleted into the bin, one restored into its open folder, the bin emptied with one message at a time and its words"
rm -rf "$DIR/dev/bin"
