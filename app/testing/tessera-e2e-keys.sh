# The file browser by the keyboard, sourced by tessera-e2e.sh on the LAN road after the file actions (it uses
# that script's DIR, CERTS, PHONE, PASSWORD, DEVICE_NAME, ROW, run_program, restart_emulator and fail). The
# program signs in from the keyboard (Space on the password link, Return in the password field), chooses the
# device with Space and Return (Next), opens a folder with Return, renames a file with F2, typing and
# Return, makes a new folder and renames it at once with F2 (its creation maybe still on its way), deletes one with Delete and Return on the question, opens a picture with Return and closes its
# window with Esc, opens it again and closes it with Ctrl+W (the main window stays), and goes back up with
# Backspace: the folder come back from is the current row but not ticked, so the bar offers no actions. The
# served disk is checked afterwards.
# Before that, on the root list: Ctrl+A selects every row and the bar offers their actions, Escape clears
# both. The device pushes a database sign (--database-sign), so the program's command cache answers its
# listings; a file put into the opened folder by hand leaves the sign as it was, and F5 (the user's own
# refresh) shows it all the same: the device is asked, not the cache.
mkdir -p "$DIR/dev/keys"
echo "renamed by the keyboard" >"$DIR/dev/keys/rename-me.txt"
echo "deleted by the keyboard" >"$DIR/dev/keys/delete-me.txt"
echo "stays" >"$DIR/dev/keys/keep.txt"
cp "$DIR/dev/photos/a.jpg" "$DIR/dev/keys/view-me.jpg"
rm -f "$DIR/dev/keys/added-by-hand.txt" "$DIR/keys-added.ready"
restart_emulator "$DIR/emu-keys.out" --web-port 80 --database-sign keys-e2e-1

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
key files.list Ctrl+A
wait files.delete
key files.list Escape
gone files.delete
select files.list keys
key files.list Return
wait files.list rename-me.txt
# The folder's page is in the cache now (the sign came with the sign-in); a file is put beside by hand.
shot files.list $DIR/keys-cached.png
await $DIR/keys-added.ready
key files.list F5
wait files.list added-by-hand.txt
wait files.list rename-me.txt
select files.list rename-me.txt
key files.list F2
wait files.nameEditor rename-me
fill files.nameEditor renamed-by-key
key files.nameEditor Return
wait hud.brief Renamed
wait files.list renamed-by-key.txt
# A new folder renamed at once, its creation maybe still on its way: the device has the new name.
click files.newFolder
wait files.nameEditor New folder
fill files.nameEditor Trip 2026
key files.nameEditor Return
select files.list Trip 2026
key files.list F2
wait files.nameEditor Trip 2026
fill files.nameEditor Trip renamed
key files.nameEditor Return
wait files.list Trip renamed
lacks files.list Trip 2026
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
gone files.delete
shot files.list $DIR/keys-root.png
quit
EOF
(
    run_program keys "$CERTS/root.pem" "$DIR/keys.steps"
    echo "$RUN_RC" >"$DIR/keys.rc"
) &
KEYS_RUN=$!
# Once the folder's page is cached: a file put on the disk by hand, as another program would.
if wait_for "$DIR/keys.log" 1200 "keys-cached.png"; then
    echo "put there by hand" >"$DIR/dev/keys/added-by-hand.txt"
    touch "$DIR/keys-added.ready"
fi
wait "$KEYS_RUN" || true
RUN_RC="$(cat "$DIR/keys.rc" 2>/dev/null || echo 1)"
grep -q "automation: FAIL" "$DIR/keys.log" && fail "keys: $(grep "automation: FAIL" "$DIR/keys.log")"
[ "$RUN_RC" -eq 0 ] || fail "keys: the program ended with $RUN_RC"
[ "$(cat "$DIR/dev/keys/renamed-by-key.txt" 2>/dev/null)" = "renamed by the keyboard" ] ||
    fail "keys: the renamed file is not on the device under its new name"
[ -e "$DIR/dev/keys/rename-me.txt" ] && fail "keys: the old name is still on the device"
[ -d "$DIR/dev/keys/Trip renamed" ] || fail "keys: the new folder renamed at once is not on the device under its new name"
for gone in "Trip 2026" "New folder"; do
    [ -e "$DIR/dev/keys/$gone" ] && fail "keys: \"$gone\" is on the device after the rename"
done
[ -e "$DIR/dev/keys/delete-me.txt" ] && fail "keys: the deleted file is still in its folder"
[ "$(cat "$DIR/dev/keys/keep.txt")" = "stays" ] || fail "keys: a file nobody touched changed"
rm -f "$DIR/dev/keys/added-by-hand.txt"
for png in keys-cached keys-sheet keys-root; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "violation:" "$DIR/emu-keys.out" && fail "keys: the device saw a violation"
echo "keys: signed in, chose the device, Escape cleared a Ctrl+A selection and the bar's actions, F5 showed a file put on the disk by hand past the cache, opened a folder, renamed with F2, renamed a new folder at once, deleted with Delete and Return, opened a picture and closed it with Esc and with Ctrl+W, went up with Backspace to the folder come back from, not ticked, from the keyboard"
