# The stall road: the device's process stopped for 30 s (SIGSTOP, as a device that hangs) while a download
# and an upload move on a slowed LAN link, then continued. Sourced by tessera-e2e.sh on the stall road (it
# uses that script's DIR, NS, CLIENT_IF, DEVICE_IF, CERTS, PASSWORD_STEPS, DEVICE_NAME, LAN_ROW, EMU_PID,
# run_program, wait_for, check_secrets and fail). While the device is silent both rows say that they wait for
# the device, never that it is switched off; once it answers again both go on by themselves, with no click,
# within seconds: the download from its partial file, the upload past what the device holds; each ends
# byte-exact.
road_stall() {
    updown_files stall
    cat >"$DIR/stall.steps" <<EOF
timeout 150
$(updown_steps stall)
await $DIR/stalled
wait transfers.downloadList Waiting for the device…
shot transfers.downloadList $DIR/stall-waiting.png
lacks transfers.downloadList switched on
click main.uploadingBtn
wait transfers.uploadList Waiting for the device…
lacks transfers.uploadList switched on
await $DIR/answering
click main.downloadingBtn
wait transfers.emptyText
click main.uploadingBtn
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList stall-down.bin
wait transfers.finishedList stall-up.bin
shot transfers.finishedList $DIR/stall-finished.png
quit
EOF
    (
        PROGRAM_BOUND=600 run_program stall "$CERTS/root.pem" "$DIR/stall.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    # The device stops once 2 MiB of the download arrived (the upload is under way since before it).
    i=0
    while [ "$(stall_partial)" -lt 2097152 ]; do
        i=$((i + 1))
        [ "$i" -lt 1200 ] || fail "stall: the download did not reach 2 MiB"
        kill -0 "$RUN" 2>/dev/null || fail "stall: the program ended before the download moved"
        sleep 0.1
    done
    kill -STOP "$EMU_PID"
    stopped=$(date +%s%N)
    at_stop="$(stall_partial)"
    touch "$DIR/stalled"
    # Silent for 30 s, the rows saying meanwhile that they wait for it.
    wait_for "$DIR/stall.log" 300 'uploadList no longer shows "switched on"' "$RUN" ||
        fail "stall: the rows did not say that they wait for the device"
    while [ $((($(date +%s%N) - stopped) / 1000000)) -lt 30000 ]; do sleep 0.2; done
    before="$(stall_partial)"
    kill -CONT "$EMU_PID"
    answered=$(date +%s%N)
    touch "$DIR/answering"
    # The download goes on by itself within seconds of the device's answer.
    i=0
    while [ "$(stall_partial)" -le "$before" ] && [ -z "$(find "$DIR/stall" -name stall-down.bin -type f)" ]; do
        i=$((i + 1))
        [ "$i" -lt 300 ] || fail "stall: the download did not move within 30 s of the device's answer"
        sleep 0.1
    done
    moved_ms=$((($(date +%s%N) - answered) / 1000000))
    [ "$moved_ms" -le 15000 ] || fail "stall: the download went on only $moved_ms ms after the device answered"
    STALL_RC=0
    wait "$RUN" || STALL_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/stall.log" && fail "stall: $(grep "automation: FAIL" "$DIR/stall.log")"
    [ "$STALL_RC" -eq 0 ] || fail "stall: the program ended with $STALL_RC"
    grep -q "click allStartButton\|allStartButton" "$DIR/stall.steps" && fail "stall: the steps pressed Start"
    got="$(find "$DIR/stall" -name stall-down.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp -s "$got" "$DIR/dev/stall-down.bin" || fail "stall: the download differs from the device's file"
    sent="$(find "$DIR/dev" -name stall-up.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp -s "$sent" "$DIR/xfer/stall-up.bin" || fail "stall: the upload differs from the program's file"
    for png in stall-waiting stall-finished; do
        QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
    done
    check_secrets "$DIR/stall.log"
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    # Neither started over: the download asked from 0 once and later from its partial, the upload likewise.
    downs="$(sed -n 's/^downloads: //p' "$DIR/emu.out" | tr ' ' '\n' | grep 'stall-down\.bin@')"
    [ "$(printf '%s\n' "$downs" | grep -c '@0$')" -eq 1 ] ||
        fail "stall: the download started over from 0 (device saw: $(echo $downs))"
    ups="$(sed -n 's/^uploads: //p' "$DIR/emu.out" | tr ' ' '\n' | grep 'stall-up\.bin@')"
    [ "$(printf '%s\n' "$ups" | grep -c '@0$')" -eq 1 ] ||
        fail "stall: the upload started over from 0 (device saw: $(echo $ups))"
    grep -q "violation:" "$DIR/emu.out" && fail "stall: the device saw a violation"
    echo "stall road: stopped at $at_stop bytes for 30 s; the rows waited for the device; answered, the download" \
        "went on after $moved_ms ms by itself; downloads $(echo $downs); uploads $(echo $ups); both byte-exact"
}

# The partial download's size (0 while none).
stall_partial() {
    f="$(find "$DIR/stall" -name 'stall-down.bin.qvc' -type f 2>/dev/null | head -n 1)"
    if [ -n "$f" ]; then stat -c %s "$f"; else echo 0; fi
}
