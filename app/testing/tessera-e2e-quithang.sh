# The quit-while-the-disk-hangs road: the program's download folder is the suite's FUSE disk (testbed/fatdisk),
# told to hold every write that reaches a byte of the file ("write STALL"), as a stick or a share that stops
# answering does; the fixture serves one operation at a time, so everything after that write waits behind it.
# Quit 10 s into the hang (Ctrl+Q, then Quit in the question): the quit's bounded stop cannot end the transfer
# the disk holds, and the process cannot end either until the disk answers (a thread in a held write is
# waited for by the kernel). Checked:
#  - the program gives up its network ports and its one-instance lock, writes its logs and task database and
#    ends its main thread within seconds, saying so, with no crash;
#  - a program started at once on the same HOME, while the first still waits on its disk, finds the device on
#    the LAN ("on this network": LAN discovery's port is free) and ends cleanly;
#  - once the disk answers, the first ends with exit status 0 and no crash log;
#  - started again, the download goes on from the partial (the device is asked from past the start) and
#    lands whole.
# Printed: the time from the Quit to the ports released and to the program's end of main, its exit status.
# Sourced by tessera-e2e.sh on the quithang road (it uses that script's DIR, CERTS, TESSERA, PASSWORD_STEPS,
# LAN_ROW, DEVICE_NAME, EMU_PID, run_program, wait_for, check_secrets and fail).
QUITHANG_SIZE=48000000
QUITHANG_AT=4194304 # the hang strikes at the write reaching this byte
QUITHANG_HOME=""
QUITHANG_DISK_PID=""
QUITHANG_RUN=""

# The road's cleanup (tessera-e2e.sh's runs it): the disk answers first, so that a program it holds can end.
quithang_cleanup() {
    [ -z "$QUITHANG_HOME" ] || : >"$DIR/quithang.rules"
    if [ -n "$QUITHANG_RUN" ]; then
        kill "$QUITHANG_RUN" 2>/dev/null || true
        wait "$QUITHANG_RUN" 2>/dev/null || true
    fi
    if [ -n "$QUITHANG_DISK_PID" ]; then
        kill "$QUITHANG_DISK_PID" 2>/dev/null || true
        wait "$QUITHANG_DISK_PID" 2>/dev/null || true
    fi
    [ -z "$QUITHANG_HOME" ] || umount -l "$QUITHANG_HOME/Downloads" 2>/dev/null || true
    QUITHANG_RUN=""
    QUITHANG_DISK_PID=""
    QUITHANG_HOME=""
}
ROAD_CLEANUP=quithang_cleanup

# The partial file's size, read from the folder under the disk (without asking the disk).
quithang_partial() {
    stat -c %s "$DIR/quithang-back/hang.bin.qvc" 2>/dev/null || echo 0
}

# Milliseconds since $1 (date +%s%N).
ms_since() {
    echo $((($(date +%s%N) - $1) / 1000000))
}

road_quithang() {
    fuse_disk="$(dirname "$TESSERA")/../testbed/fatdisk/fat-like-fs"
    [ -x "$fuse_disk" ] || { echo "SKIP: no $fuse_disk (libfuse3 missing at the build)"; exit 77; }
    [ -e /dev/fuse ] || { echo "SKIP: no /dev/fuse here"; exit 77; }
    QUITHANG_HOME="$DIR/quithang"
    mkdir -p "$QUITHANG_HOME/Downloads" "$DIR/quithang-back"
    echo "write STALL $QUITHANG_AT" >"$DIR/quithang.rules"
    "$fuse_disk" --faults "$DIR/quithang.rules" "$DIR/quithang-back" "$QUITHANG_HOME/Downloads" -f -s \
        >"$DIR/quithang-disk.out" 2>&1 &
    QUITHANG_DISK_PID=$!
    i=0
    while [ "$(stat -c %d "$QUITHANG_HOME/Downloads")" = "$(stat -c %d "$DIR")" ]; do
        i=$((i + 1))
        [ "$i" -lt 200 ] && kill -0 "$QUITHANG_DISK_PID" 2>/dev/null || fail "quithang: the FUSE disk did not mount"
        sleep 0.05
    done
    head -c "$QUITHANG_SIZE" /dev/urandom >"$DIR/dev/hang.bin"
    connect="$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list hang.bin"
    cat >"$DIR/quithang1.steps" <<EOF
timeout 240
$connect
hover files.list hang.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList The disk of this folder does not answer
await $DIR/quithang-quit
key transfers.downloadList Ctrl+Q
wait quit.question 1 transfer is not finished.
click quit.quit
EOF
    # The first program, in the background: it cannot be waited for while its disk hangs.
    (
        THREADS_HELD=1 RUN_LOG=quithang-1 PROGRAM_BOUND=400 run_program quithang "$CERTS/root.pem" \
            "$DIR/quithang1.steps"
        exit "$RUN_RC"
    ) &
    QUITHANG_RUN=$!
    log1="$DIR/quithang-1.log"
    # The hang strikes where the partial stops growing (the write reaching the held byte waits); the row
    # tells it a little later.
    i=0
    last=0
    struck=$(date +%s%N)
    while ! grep -qF "The disk of this folder does not answer" "$log1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 1800 ] || fail "quithang: the row did not say that the disk does not answer"
        kill -0 "$QUITHANG_RUN" 2>/dev/null || fail "quithang: the program ended before the disk hung"
        size="$(quithang_partial)"
        if [ "$size" -ne "$last" ]; then
            last="$size"
            struck=$(date +%s%N)
        fi
        sleep 0.1
    done
    [ "$last" -gt 0 ] || fail "quithang: no partial file before the hang"
    while [ "$(ms_since "$struck")" -lt 10000 ]; do sleep 0.1; done
    touch "$DIR/quithang-quit"
    wait_for "$log1" 600 "click quit.quit" "$QUITHANG_RUN" || fail "quithang: no Quit in the question"
    quit=$(date +%s%N)
    hung_ms=$((($quit - $struck) / 1000000))
    # The end of its main (a return, or an end that does not wait for the threads its disk holds); when its
    # ports were given up, if they were.
    ports_ms=""
    i=0
    until grep -qE "without waiting for them|exit: [0-9]* other threads alive" "$log1"; do
        i=$((i + 1))
        [ "$i" -lt 900 ] || fail "quithang: the program did not end its main within 90 s of the Quit"
        kill -0 "$QUITHANG_RUN" 2>/dev/null || break
        [ -n "$ports_ms" ] || ! grep -qF "network ports released" "$log1" || ports_ms=$(ms_since "$quit")
        sleep 0.1
    done
    end_ms=$(ms_since "$quit")
    # Still held by its disk: the process has not been reaped.
    kill -0 "$QUITHANG_RUN" 2>/dev/null || fail "quithang: the program ended although its disk still held a write"

    # At once, the disk still holding the first: a program on the same HOME finds the device on the LAN.
    cat >"$DIR/quithang2.steps" <<EOF
timeout 120
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
quit
EOF
    RUN_LOG=quithang-2 PROGRAM_BOUND=200 run_program quithang "$CERTS/root.pem" "$DIR/quithang2.steps"
    grep -q "automation: FAIL" "$DIR/quithang-2.log" &&
        fail "quithang, started while the first waits: $(grep "automation: FAIL" "$DIR/quithang-2.log")"
    [ "$RUN_RC" -eq 0 ] || fail "quithang, started while the first waits: the program ended with $RUN_RC"
    grep -q "another instance runs" "$DIR/quithang-2.log" && fail "quithang: the second start was turned away"
    kill -0 "$QUITHANG_RUN" 2>/dev/null || fail "quithang: the disk let the first program go before the second ran"

    # The disk answers: the first program ends, with 0 and without a crash.
    answered=$(date +%s%N)
    : >"$DIR/quithang.rules"
    rc1=0
    wait "$QUITHANG_RUN" || rc1=$?
    QUITHANG_RUN=""
    gone_ms=$(ms_since "$answered")
    grep -q "automation: FAIL" "$log1" && fail "quithang: $(grep "automation: FAIL" "$log1")"
    [ "$rc1" -eq 0 ] || fail "quithang: the program ended with $rc1"
    crash="$(find "$QUITHANG_HOME" -name crash.log -size +0 | head -n 1)"
    [ -z "$crash" ] || fail "quithang: a crash log: $(head -c 300 "$crash")"
    grep -qE "signal = |exception = |terminate called" "$log1" && fail "quithang: the program crashed"
    [ -n "$ports_ms" ] || fail "quithang: the program did not say that it gave up its ports"
    grep -q "without waiting for them" "$log1" || fail "quithang: the program did not say how it ended"
    check_secrets "$log1"
    held="$(quithang_partial)"
    [ "$held" -ge "$QUITHANG_AT" ] || fail "quithang: the partial holds $held bytes"

    # Started again: the download goes on from the partial and lands whole.
    printf '%s\n' "timeout 240" "$connect" "click main.downloadingBtn" "wait transfers.emptyText" \
        "click main.transportFinishedBtn" "wait transfers.finishedList hang.bin" "quit" >"$DIR/quithang3.steps"
    RUN_LOG=quithang-3 PROGRAM_BOUND=300 run_program quithang "$CERTS/root.pem" "$DIR/quithang3.steps"
    grep -q "automation: FAIL" "$DIR/quithang-3.log" && fail "quithang, again: $(grep "automation: FAIL" "$DIR/quithang-3.log")"
    [ "$RUN_RC" -eq 0 ] || fail "quithang, again: the program ended with $RUN_RC"
    cmp -s "$DIR/dev/hang.bin" "$QUITHANG_HOME/Downloads/hang.bin" || fail "quithang: hang.bin did not arrive whole"
    quithang_cleanup
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    asks="$(sed -n 's/^downloads://p' "$DIR/emu.out" | tr ' ' '\n' | grep '/hang.bin@' || true)"
    [ "$(echo "$asks" | grep -c '@0$')" -eq 1 ] || fail "quithang: the download started over from 0 ($(echo $asks))"
    resumed="$(echo "$asks" | tail -n 1 | sed 's/.*@//')"
    [ "$resumed" -gt 0 ] || fail "quithang: the start after the hang downloaded from 0 ($(echo $asks))"
    echo "quithang: quit $hung_ms ms into the disk's hang: ports released $ports_ms ms and main ended $end_ms ms" \
        "after the Quit; a program started then listed the device on the LAN; the disk answered, the first" \
        "ended $gone_ms ms later with $rc1, no crash log; started again, it went on from byte $resumed (a" \
        "$held-byte partial) to the whole file"
}
