# The lost road: the device's process killed (SIGKILL, as a device switched off or crashed) while a download
# and an upload move on a slowed LAN link, then started again. Sourced by tessera-e2e.sh on the lost road (it
# uses that script's DIR, NS, CLIENT_IF, DEVICE_IF, EMU, DEVICE_ROOT, AUTH_CODE, PUBLIC_ID, PRIVATE_ID, PHONE,
# CERTS, GALLERY, PASSWORD_STEPS, DEVICE_NAME, LAN_ROW, EMU_PID, run_program, wait_for, check_secrets and fail).
# Nothing but the program's own tries learns that the device is gone: within 20 s of the kill the main window's
# bar says that the device is not connected and when it tries again, as through the relay; within seconds of
# the device's return the bar goes, and both transfers go on with no click and end byte-exact.
road_lost() {
    updown_files lost
    cat >"$DIR/lost.steps" <<EOF
timeout 150
$(updown_steps lost)
await $DIR/killed
wait main.reconnectNotice.text The device is not connected
shot main.window $DIR/lost-notice.png
await $DIR/answering
gone main.reconnectNotice
click main.downloadingBtn
wait transfers.emptyText
click main.uploadingBtn
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList lost-down.bin
wait transfers.finishedList lost-up.bin
quit
EOF
    (
        PROGRAM_BOUND=600 run_program lost "$CERTS/root.pem" "$DIR/lost.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    # The device goes once 2 MiB of the download arrived (the upload is under way since before it).
    i=0
    while [ "$(lost_partial)" -lt 2097152 ]; do
        i=$((i + 1))
        [ "$i" -lt 1200 ] || fail "lost: the download did not reach 2 MiB"
        kill -0 "$RUN" 2>/dev/null || fail "lost: the program ended before the download moved"
        sleep 0.1
    done
    kill -KILL "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    killed=$(date +%s%N)
    touch "$DIR/killed"
    wait_for "$DIR/lost.log" 1200 'main.reconnectNotice.text = "The device is not connected' "$RUN" ||
        fail "lost: the bar never said that the device is not connected"
    shown_ms=$((($(date +%s%N) - killed) / 1000000))
    [ "$shown_ms" -le 20000 ] || fail "lost: the bar said so only $shown_ms ms after the device went"
    # A little longer away, then back: the same device, users and files.
    while [ $((($(date +%s%N) - killed) / 1000000)) -lt 25000 ]; do sleep 0.2; done
    ip netns exec "$NS" "$EMU" --root "$DEVICE_ROOT" --addr 0.0.0.0 --device-id DEV-E2E-1 --bind-code BIND-E2E-1 \
        --auth-code "$AUTH_CODE" --user "public=$PUBLIC_ID" --user "admin=1" --user "$PHONE=$PRIVATE_ID" \
        --hidden-enabled 1 --discovery 192.168.30.255 --lan-ip 192.168.30.3 --name "$DEVICE_NAME" --p2p-uid QVTESTE2E00000000001 \
        >"$DIR/emu-back.out" 2>&1 &
    EMU_PID=$!
    wait_for "$DIR/emu-back.out" 600 "serving" "$EMU_PID" || fail "lost: the emulator did not start again"
    back=$(date +%s%N)
    touch "$DIR/answering"
    wait_for "$DIR/lost.log" 1200 'main.reconnectNotice gone' "$RUN" ||
        fail "lost: the bar stayed after the device came back"
    gone_ms=$((($(date +%s%N) - back) / 1000000))
    [ "$gone_ms" -le 15000 ] || fail "lost: the bar went only $gone_ms ms after the device came back"
    LOST_RC=0
    wait "$RUN" || LOST_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/lost.log" && fail "lost: $(grep "automation: FAIL" "$DIR/lost.log")"
    [ "$LOST_RC" -eq 0 ] || fail "lost: the program ended with $LOST_RC"
    got="$(find "$DIR/lost" -name lost-down.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp -s "$got" "$DIR/dev/lost-down.bin" || fail "lost: the download differs from the device's file"
    sent="$(find "$DIR/dev" -name lost-up.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp -s "$sent" "$DIR/xfer/lost-up.bin" || fail "lost: the upload differs from the program's file"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/lost-notice.png" || fail "the lost-notice picture"
    check_secrets "$DIR/lost.log"
    grep -q "violation:" "$DIR/emu-back.out" && fail "lost: the device saw a violation"
    echo "lost road: the device killed mid-transfer; the bar said so after $shown_ms ms; back after 25 s, the" \
        "bar went after $gone_ms ms; both transfers went on by themselves and are byte-exact"
}

# The partial download's size (0 while none).
lost_partial() {
    f="$(find "$DIR/lost" -name 'lost-down.bin.qvc' -type f 2>/dev/null | head -n 1)"
    if [ -n "$f" ]; then stat -c %s "$f"; else echo 0; fi
}
