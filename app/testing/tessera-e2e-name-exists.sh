# A download onto a name the download folder already holds, through the real program; sourced by
# tessera-e2e.sh on the LAN road once its own runs are over (it uses that script's DIR, CERTS, PASSWORD_STEPS,
# DEVICE_NAME, ROW, SIZE, run_program, restart_emulator and fail; the link is still slowed, so a file of SIZE
# stays on screen while it moves). The clashing download ends on the name clash: its row says so and offers
# Start (no pause), it holds no place in the queue (the next download runs and finishes meanwhile) and the
# downloading count shows the one row left. Start all then saves it under the first free name,
# "clash(1).bin": the list empties, the count goes, the finished tab lists it, and the file that stood
# there is untouched.
head -c 300000 /dev/urandom >"$DIR/dev/clash.bin"
head -c "$SIZE" /dev/urandom >"$DIR/dev/after.bin"
mkdir -m 0700 -p "$DIR/clash/Downloads"
echo "the user's own, not the device's" >"$DIR/clash/Downloads/clash.bin"
chmod 0600 "$DIR/clash/Downloads/clash.bin"
restart_emulator "$DIR/emu-clash.out"
cat >"$DIR/clash.steps" <<EOF
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list after.bin
hover files.list clash.bin
click files.hover.0
wait settings.download
click settings.download
gone settings.download
hover files.list after.bin
click files.hover.0
wait settings.download
click settings.download
gone settings.download
click main.downloadingBtn
wait transfers.downloadList clash.bin    293KB    The name already exists    Start: save under a new name
# The next download runs and ends while the clash stays.
wait transfers.downloadList after.bin
lacks transfers.downloadList after.bin
wait transfers.downloadList clash.bin    293KB    The name already exists
wait main.downloadingCount 1
click main.transportFinishedBtn
wait transfers.finishedList after.bin
click main.downloadingBtn
wait transfers.downloadList clash.bin    293KB    The name already exists
shot transfers.downloadList $DIR/clash-exists.png
click allStartButton
wait transfers.emptyText
gone main.downloadingCount
click main.transportFinishedBtn
wait transfers.finishedList clash(1).bin
shot transfers.finishedList $DIR/clash-finished.png
quit
EOF
run_program clash "$CERTS/root.pem" "$DIR/clash.steps"
grep -q "automation: FAIL" "$DIR/clash.log" && fail "name clash: $(grep "automation: FAIL" "$DIR/clash.log")"
[ "$RUN_RC" -eq 0 ] || fail "name clash: the program ended with $RUN_RC"
got="$DIR/clash/Downloads"
cmp -s "$got/clash(1).bin" "$DIR/dev/clash.bin" || fail "name clash: clash(1).bin is not the device's file"
cmp -s "$got/after.bin" "$DIR/dev/after.bin" || fail "name clash: after.bin is not the device's file"
[ "$(cat "$got/clash.bin")" = "the user's own, not the device's" ] || fail "name clash: the user's file changed"
[ "$(find "$got" -mindepth 1 | wc -l)" -eq 3 ] || fail "name clash: more in Downloads than expected: $(ls "$got")"
for png in clash-exists clash-finished; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "violation:" "$DIR/emu-clash.out" && fail "name clash: the device saw a violation"
echo "name clash: the row stopped on the clash with Start offered, the next download went on, Start saved clash(1).bin"
