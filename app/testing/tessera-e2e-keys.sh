# The file browser by the keyboard, sourced by tessera-e2e.sh on the LAN road after the file actions (it uses
# that script's DIR, CERTS, PHONE, PASSWORD, DEVICE_NAME, ROW, run_program, restart_emulator and fail). The
# program signs in from the keyboard (Space on the password link, Return in the password field), chooses the
# device with Space and Return (Next), opens a folder with Return, renames a file with F2, typing and
# Return, deletes one with Delete and Return on the question, opens a picture with Return and closes its
# window with Esc, opens it again and closes it with Ctrl+W (the main window stays), and goes back up with
# Backspace. The served disk is checked afterwards.
mkdir -p "$DIR/dev/keys"
echo "renamed by the keyboard" >"$DIR/dev/keys/rename-me.txt"
echo "deleted by the keyboard" >"$DIR/dev/keys/delete-me.txt"
echo "stays" >"$DIR/dev/keys/keep.txt"
cp "$DIR/dev/photos/a.jpg" "$DIR/dev/keys/view-me.jpg"
restart_emulator "$DIR/emu-keys.out" --web-port 80

cat >"$DIR/keys.steps" <<EOF
timeout 60
wait login.usePassword
key login.usePassword Space
wait login.phone
fill login.phone $PHONE
fill login.password $PASSWORD
key login.password Return
wait choice.devices $ROW
gone choice.cloudState
key choice.devices Space
key choice.devices Return
wait main.device $DEVICE_NAME
wait files.list keys
select files.list keys
key files.list Return
wait files.list rename-me.txt
select files.list rename-me.txt
key files.list F2
wait files.nameEditor rename-me
fill files.nameEditor renamed-by-key
key files.nameEditor Return
wait hud.brief Renamed
wait files.list renamed-by-key.txt
select files.list delete-me.txt
key files.list Delete
wait files.sheet.ok
shot files.sheet.ok $DIR/keys-sheet.png
key files.sheet Return
gone files.sheet.ok
lacks files.list delete-me.txt
select files.list view-me.jpg
key files.list Return
wait ZROnePageViewController view-me.jpg
key ZROnePageViewController Escape
gone ZRPhotoShowWindowController
key files.list Return
wait ZROnePageViewController view-me.jpg
key ZROnePageViewController Ctrl+W
gone ZRPhotoShowWindowController
wait main.device $DEVICE_NAME
key files.list Backspace
wait files.list docs
shot files.list $DIR/keys-root.png
quit
EOF
run_program keys "$CERTS/root.pem" "$DIR/keys.steps"
grep -q "automation: FAIL" "$DIR/keys.log" && fail "keys: $(grep "automation: FAIL" "$DIR/keys.log")"
[ "$RUN_RC" -eq 0 ] || fail "keys: the program ended with $RUN_RC"
[ "$(cat "$DIR/dev/keys/renamed-by-key.txt" 2>/dev/null)" = "renamed by the keyboard" ] ||
    fail "keys: the renamed file is not on the device under its new name"
[ -e "$DIR/dev/keys/rename-me.txt" ] && fail "keys: the old name is still on the device"
[ -e "$DIR/dev/keys/delete-me.txt" ] && fail "keys: the deleted file is still in its folder"
[ "$(cat "$DIR/dev/keys/keep.txt")" = "stays" ] || fail "keys: a file nobody touched changed"
for png in keys-sheet keys-root; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "violation:" "$DIR/emu-keys.out" && fail "keys: the device saw a violation"
echo "keys: signed in, chose the device, opened a folder, renamed with F2, deleted with Delete and Return, opened a picture and closed it with Esc and with Ctrl+W, went up with Backspace, from the keyboard"
