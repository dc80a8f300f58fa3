# Copy and move onto a name the target folder already holds, through the real program, sourced by
# tessera-e2e.sh on the LAN road (it uses that script's DIR, CERTS, PASSWORD_STEPS, DEVICE_NAME, ROW,
# run_program, restart_emulator and fail). Two devices: one refuses such a request with a code of its own,
# the other replaces the entry there. The picker warns without promising either; after the second OK the
# program says what the device did: the refused item by name and why, or done. The served disk is checked.
mkdir -p "$DIR/dev/dst"
for device in refuse replace; do
    if [ "$device" = refuse ]; then
        button=files.copy
        outcome="wait files.report the device did not replace it
shot files.report $DIR/replace-refused.png
click files.report.ok
gone files.report"
        switch=refuse=10206
    else
        button=files.move
        outcome="wait hud.brief Done
lacks files.list twice.txt"
        switch=replace
    fi
    echo "new text" >"$DIR/dev/twice.txt"
    echo "old text" >"$DIR/dev/dst/twice.txt"
    restart_emulator "$DIR/emu-replace-$device.out" --existing-target "$switch"
    cat >"$DIR/replace-$device.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list twice.txt
select files.list twice.txt
click $button
wait selectPath.tree dst
select selectPath.tree dst
wait selectPath.path /dst
click selectPath.ok
wait selectPath.error twice.txt
wait selectPath.error up to the device
shot selectPath.error $DIR/replace-warning-$device.png
click selectPath.ok
gone selectPath.ok
$outcome
quit
EOF
    run_program "replace-$device" "$CERTS/root.pem" "$DIR/replace-$device.steps"
    grep -q "automation: FAIL" "$DIR/replace-$device.log" &&
        fail "replace ($device): $(grep "automation: FAIL" "$DIR/replace-$device.log")"
    [ "$RUN_RC" -eq 0 ] || fail "replace ($device): the program ended with $RUN_RC"
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    grep -q "violation:" "$DIR/emu-replace-$device.out" && fail "replace ($device): the device saw a violation"
    if [ "$device" = refuse ]; then
        grep -q "commands:.* 159=1\b" "$DIR/emu-replace-$device.out" || fail "replace (refuse): no copy request"
        [ "$(cat "$DIR/dev/dst/twice.txt")" = "old text" ] || fail "replace (refuse): the target changed"
        [ "$(cat "$DIR/dev/twice.txt")" = "new text" ] || fail "replace (refuse): the source changed"
    else
        grep -q "commands:.* 160=1\b" "$DIR/emu-replace-$device.out" || fail "replace (replace): no move request"
        [ "$(cat "$DIR/dev/dst/twice.txt")" = "new text" ] || fail "replace (replace): the target was not replaced"
        [ -e "$DIR/dev/twice.txt" ] && fail "replace (replace): the moved file is still at its source"
    fi
done
QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/replace-refused.png" || fail "the replace-refused picture"
# The served tree as the later runs expect it.
rm -f "$DIR/dev/twice.txt" "$DIR/dev/dst/twice.txt"
echo "replace: a refusing device's answer reported by name, a replacing device's done; the disk as each said"
