# SIGTERM during a download, as a desktop session's log-out or the system's shutdown sends it; sourced by
# tessera-e2e.sh on the LAN road (it uses that script's DIR, CERTS, PASSWORD_STEPS, DEVICE_NAME, ROW,
# run_program, restart_emulator, wait_for and fail). The device holds the download after its first block, so
# it is unfinished when the signal comes: the program quits as Quit does, without a question (Ctrl+Q would
# ask), ends with 0 after its bounded stop with no thread of its own left, and keeps its queue: the next start
# on the same HOME, asked for nothing, finishes the download from its queue to the device's bytes.
head -c 1048576 /dev/urandom >"$DIR/dev/term-me.bin"
rm -f "$DIR/term.rc"
restart_emulator "$DIR/emu-term.out" --download-hold-after 65536
cat >"$DIR/term.steps" <<EOF2
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list term-me.bin
hover files.list term-me.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList term-me.bin
shot transfers.downloadList $DIR/term-downloading.png
# Nothing more: the signal ends the run.
await $DIR/term.never
EOF2
(
    run_program term "$CERTS/root.pem" "$DIR/term.steps"
    echo "$RUN_RC" >"$DIR/term.rc"
) &
TERM_RUN=$!
# The program is the child of xvfb-run, itself the child of the timeout that run_program started.
term_target() {
    for launcher in $(pgrep -P "$(cat "$DIR/program.pid" 2>/dev/null || echo 0)"); do
        pgrep -x tessera -P "$launcher" && return 0
    done
    return 1
}
wait_for "$DIR/term.log" 1200 "term-downloading.png" || fail "sigterm: the download never showed"
target="$(term_target)" || fail "sigterm: the program's process was not found"
SIGNAL_NS=$(date +%s%N)
kill -TERM "$target"
wait "$TERM_RUN" || true
TERM_MS=$((($(date +%s%N) - SIGNAL_NS) / 1000000))
RUN_RC="$(cat "$DIR/term.rc" 2>/dev/null || echo 1)"
mv "$DIR/term.log" "$DIR/term-1.log"
grep -q "automation: FAIL" "$DIR/term-1.log" && fail "sigterm: $(grep "automation: FAIL" "$DIR/term-1.log")"
[ "$RUN_RC" -eq 0 ] || fail "sigterm: the program ended with $RUN_RC"
grep -q "SIGTERM received: quitting" "$DIR/term-1.log" || fail "sigterm: the program did not read the signal"
grep -q "quit: transfers, device and service stopped" "$DIR/term-1.log" || fail "sigterm: no bounded quit"
grep -q "automation: line [0-9]*: quit.question" "$DIR/term-1.log" && fail "sigterm: a question was asked"
[ -n "$(find "$DIR/term" -name term-me.bin -type f)" ] && fail "sigterm: the held download ended before the signal"
partial="$(find "$DIR/term" -name 'term-me.bin.qvc' -type f | head -n 1)"
partial_size="$([ -n "$partial" ] && stat -c %s "$partial" || echo 0)"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
restart_emulator "$DIR/emu-term2.out"
cat >"$DIR/term2.steps" <<EOF2
timeout 120
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list term-me.bin
# Nobody asks for it here: only the kept queue brings it down.
click main.transportFinishedBtn
wait transfers.finishedList term-me.bin
quit
EOF2
run_program term "$CERTS/root.pem" "$DIR/term2.steps"
grep -q "automation: FAIL" "$DIR/term.log" && fail "sigterm resume: $(grep "automation: FAIL" "$DIR/term.log")"
[ "$RUN_RC" -eq 0 ] || fail "sigterm resume: the program ended with $RUN_RC"
resumed="$(find "$DIR/term" -name term-me.bin -type f | head -n 1)"
[ -n "$resumed" ] || fail "sigterm resume: the download is not on disk"
cmp -s "$resumed" "$DIR/dev/term-me.bin" || fail "sigterm resume: the downloaded bytes differ"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/term-downloading.png" || fail "the sigterm download's picture"
echo "sigterm: quit without a question $TERM_MS ms after the signal, with 0 (partial file: $partial_size bytes);" \
    "the next start found the download in its queue and finished it ($(stat -c %s "$resumed") bytes)"
