# The hidden space through the real program, sourced by tessera-e2e.sh on the LAN road (it uses that
# script's DIR, CERTS, PASSWORD_STEPS, DEVICE_NAME, ROW, run_program, restart_emulator and fail). The
# emulator keeps the hidden space (bucket 1001) in a folder of its own and lists its entries with bucket 0,
# as a device may: only the space's own bucket reaches them. The program sets the space's password (the
# space stays locked), moves a file in from the file list (the device refuses the locked space's details:
# the file list asks for the password there, unlocks and moves on), shows the space's browser with the file
# without asking again, downloads it from the hidden space, moves it out again, locks the space and unlocks
# it from its own lock view. The served disk is checked afterwards (the file back where it was, byte-equal, and nothing left
# in the hidden folder), and so are the downloaded bytes.
# The link is slowed for this run (8 Mbit/s each way, as the transfer run does) so that the download stays
# in the downloading tab for a while: it is seen there, then gone, then in the finished tab.
HIDDEN_SIZE=2097152
hidden_slowed=1
if ! tc qdisc add dev "$CLIENT_IF" root tbf rate 8mbit burst 32kbit latency 500ms 2>"$DIR/tc-hidden.out" ||
    ! ip netns exec "$NS" tc qdisc add dev "$DEVICE_IF" root tbf rate 8mbit burst 32kbit latency 500ms \
        2>>"$DIR/tc-hidden.out"; then
    echo "hidden space: the link cannot be slowed ($(head -n 1 "$DIR/tc-hidden.out")); a 64 MiB file instead"
    HIDDEN_SIZE=67108864
    hidden_slowed=0
fi
head -c "$HIDDEN_SIZE" /dev/urandom >"$DIR/hide-me.device"
cp "$DIR/hide-me.device" "$DIR/dev/hide-me.bin"
restart_emulator "$DIR/emu-hidden.out" --hidden-enabled 1 --bucket-folder 1001=hidden --hidden-listed-bucket 0

cat >"$DIR/hidden.steps" <<EOF
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list hide-me.bin
# A first password: it opens the space at once; locked again, the device keeps it locked.
click main.hiddenSpaceBtn
wait hidden.setPw
fill hidden.setPw secret1
fill hidden.setPwAgain secret1
click hidden.setConfirm
wait hidden.list
wait hidden.lock
click hidden.lock
wait hidden.password
# In: from the file list, by the row's hidden-space button; the locked space asks for its password there.
click main.allFileBtn
wait files.list hide-me.bin
hover files.list hide-me.bin
click files.hover.5
wait hidden.passwordAlert.message The hidden space is locked
shot hidden.passwordAlert.message $DIR/hidden-unlock.png
fill hidden.passwordAlert.first secret1
click hidden.passwordAlert.button0
gone hidden.passwordAlert.first
lacks files.list hide-me.bin
# The hidden space shows it (with bucket 0) in its browser: unlocked already, nothing asked again.
click main.hiddenSpaceBtn
wait hidden.list hide-me.bin
shot hidden.list $DIR/hidden-in.png
# Down: the download-folder window, then the finished list.
select hidden.list hide-me.bin
click hidden.download
wait settings.download
click settings.download
gone settings.download
click main.downloadingBtn
wait transfers.downloadList hide-me.bin
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList hide-me.bin
# Out: the picker's private-space top, OK; the row leaves the hidden list.
click main.hiddenSpaceBtn
wait hidden.refresh
click hidden.refresh
wait hidden.list hide-me.bin
select hidden.list hide-me.bin
click hidden.moveOut
wait selectPath.ok
click selectPath.ok
gone selectPath.ok
wait hud.brief Done
lacks hidden.list hide-me.bin
shot hidden.list $DIR/hidden-out.png
click hidden.lock
wait hidden.password
# Its own lock view unlocks it again.
fill hidden.password secret1
click hidden.enter
wait hidden.list
quit
EOF
run_program hidden "$CERTS/root.pem" "$DIR/hidden.steps"
if [ "$hidden_slowed" = 1 ]; then
    tc qdisc del dev "$CLIENT_IF" root 2>/dev/null || true
    ip netns exec "$NS" tc qdisc del dev "$DEVICE_IF" root 2>/dev/null || true
fi
grep -q "automation: FAIL" "$DIR/hidden.log" && fail "hidden space: $(grep "automation: FAIL" "$DIR/hidden.log")"
[ "$RUN_RC" -eq 0 ] || fail "hidden space: the program ended with $RUN_RC"
[ -f "$DIR/dev/hide-me.bin" ] || fail "hidden space: the file is not back in the private space"
cmp -s "$DIR/dev/hide-me.bin" "$DIR/hide-me.device" || fail "hidden space: the file came back changed"
[ -z "$(find "$DIR/dev/hidden" -mindepth 1)" ] || fail "hidden space: left in its folder: $(ls "$DIR/dev/hidden")"
got="$(find "$DIR/hidden" -name 'hide-me*.bin' -type f -path '*/Downloads/*' | head -n 1)"
[ -n "$got" ] || fail "hidden space: the download is not in Downloads"
cmp -s "$got" "$DIR/hide-me.device" || fail "hidden space: the downloaded bytes differ"
for png in hidden-unlock hidden-in hidden-out; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "commands:.* 185=" "$DIR/emu-hidden.out" || fail "hidden space: the device listed no hidden page"
grep -q "commands:.* 160=2\b" "$DIR/emu-hidden.out" || fail "hidden space: the device did not see two moves"
grep -q "violation:" "$DIR/emu-hidden.out" && fail "hidden space: the device saw a violation"
# The unlocks: the password just set, the file list's question, the lock view.
grep -q "commands:.* 182=3\b" "$DIR/emu-hidden.out" || fail "hidden space: the device did not see three unlocks"
echo "hidden space: locked, moved in after its password asked in the file list, listed with bucket 0, downloaded ($(stat -c %s "$got") bytes, equal), moved out, unlocked again from its lock view"
# The served tree as the later runs expect it.
rm -rf "$DIR/dev/hide-me.bin" "$DIR/dev/hidden"
