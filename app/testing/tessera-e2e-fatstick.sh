# The FAT stick road: a folder goes down into a download folder on an exFAT stick mounted through FUSE
# (exfat-fuse over a loop device: no hard links, no rename flags), chosen as a user would. Checked: the row
# ends finished, every file arrived byte-identical under its own name, no side file (.qvc, .uuid) is left
# on the stick, and the folder kept its name. Sourced by tessera-e2e.sh on the fatstick road (it uses that
# script's DIR, PASSWORD_STEPS, LAN_ROW, DEVICE_NAME, run_program, check_secrets and fail); FAT_LOOP and
# FAT_MOUNT tell its cleanup what to take down.
# Then a stick gone mid-file: a large file goes down onto a stick (the FUSE disk of testbed/fatdisk) whose
# writes fail past a byte with ENOTCONN, as a pulled stick's do. The row says the disk is gone (not full),
# says it again after the program starts anew, and nothing tries it again; with the stick back, Start goes on
# from the partial file (the device is asked from past the start) and the file arrives whole.
FATSTICK_FILES=40
FATGONE_SIZE=24000000
FATGONE_AT=9000000
FATGONE_PID=""

# Mounts the stick at $1, or skips (exit 77) saying why.
fatstick_mount() {
    for tool in mkfs.exfat mount.exfat-fuse losetup; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps installs it)"; exit 77; }
    done
    [ -e /dev/fuse ] || { echo "SKIP: no /dev/fuse here"; exit 77; }
    truncate -s 256M "$DIR/stick.img"
    mkfs.exfat "$DIR/stick.img" >/dev/null 2>&1 || fail "mkfs.exfat could not make the stick"
    FAT_LOOP="$(losetup -f --show "$DIR/stick.img" 2>/dev/null)" || FAT_LOOP=""
    [ -n "$FAT_LOOP" ] || { echo "SKIP: no loop device for the stick's image"; exit 77; }
    mkdir -p "$1"
    mount.exfat-fuse "$FAT_LOOP" "$1" >"$DIR/stick-mount.out" 2>&1 ||
        { echo "SKIP: the stick cannot be mounted through FUSE: $(tail -n 1 "$DIR/stick-mount.out")"; exit 77; }
    FAT_MOUNT="$1"
    [ "$(stat -c %d "$1")" != "$(stat -c %d "$DIR")" ] || fail "the stick is not mounted at $1"
}

# Takes the stick down (the road's cleanup, before its folder is removed).
fatstick_unmount() {
    if [ -n "${FAT_MOUNT:-}" ]; then umount "$FAT_MOUNT" 2>/dev/null || umount -l "$FAT_MOUNT" 2>/dev/null || true; fi
    if [ -n "${FAT_LOOP:-}" ]; then losetup -d "$FAT_LOOP" 2>/dev/null || true; fi
    if [ -n "${FATGONE_PID:-}" ]; then
        kill "$FATGONE_PID" 2>/dev/null || true
        wait "$FATGONE_PID" 2>/dev/null || true
    fi
    FAT_MOUNT=""
    FAT_LOOP=""
    FATGONE_PID=""
}

# The stick gone mid-file, through the program, in three runs on one home.
road_fatgone() {
    fuse_disk="$(dirname "$TESSERA")/../testbed/fatdisk/fat-like-fs"
    if [ ! -x "$fuse_disk" ]; then
        echo "fatgone: skipped, no $fuse_disk (libfuse3 missing at the build)"
        return 0
    fi
    mkdir -p "$DIR/fatgone/Downloads" "$DIR/fatgone-back"
    echo "write ENOTCONN $FATGONE_AT" >"$DIR/fatgone.rules"
    "$fuse_disk" --faults "$DIR/fatgone.rules" "$DIR/fatgone-back" "$DIR/fatgone/Downloads" -f -s \
        >"$DIR/fatgone-disk.out" 2>&1 &
    FATGONE_PID=$!
    FAT_MOUNT="$DIR/fatgone/Downloads"
    i=0
    while [ "$(stat -c %d "$DIR/fatgone/Downloads")" = "$(stat -c %d "$DIR")" ]; do
        i=$((i + 1))
        [ "$i" -lt 200 ] && kill -0 "$FATGONE_PID" 2>/dev/null || fail "fatgone: the FUSE stick did not mount"
        sleep 0.05
    done
    head -c "$FATGONE_SIZE" /dev/urandom >"$DIR/dev/large.bin"
    connect="timeout 200
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list large.bin"
    gone="The disk of this folder reported an error (the disk is no longer there)"
    printf '%s\n' "$connect" "hover files.list large.bin" "click files.hover.0" "wait settings.download" \
        "click settings.download" "click main.downloadingBtn" "wait transfers.downloadList $gone" \
        "lacks transfers.downloadList The disk is full" "shot transfers.downloadList $DIR/fatgone-failed.png" \
        "quit" >"$DIR/fatgone1.steps"
    PROGRAM_BOUND=300 run_program fatgone "$CERTS/root.pem" "$DIR/fatgone1.steps"
    grep -q "automation: FAIL" "$DIR/fatgone.log" && fail "fatgone: $(grep "automation: FAIL" "$DIR/fatgone.log")"
    [ "$RUN_RC" -eq 0 ] || fail "fatgone: the program ended with $RUN_RC"
    held="$(stat -c %s "$DIR/fatgone/Downloads/large.bin.qvc" 2>/dev/null || echo 0)"
    [ "$held" -ge "$FATGONE_AT" ] || fail "fatgone: the partial file holds $held bytes, not the $FATGONE_AT written"
    # The next start, the stick still failing: the reason stays and nothing tries again.
    printf '%s\n' "$connect" "click main.downloadingBtn" "wait transfers.downloadList $gone" "quit" \
        >"$DIR/fatgone2.steps"
    PROGRAM_BOUND=300 run_program fatgone "$CERTS/root.pem" "$DIR/fatgone2.steps"
    grep -q "automation: FAIL" "$DIR/fatgone.log" && fail "fatgone, restarted: $(grep "automation: FAIL" "$DIR/fatgone.log")"
    [ "$RUN_RC" -eq 0 ] || fail "fatgone, restarted: the program ended with $RUN_RC"
    # The stick back: Start.
    : >"$DIR/fatgone.rules"
    printf '%s\n' "$connect" "click main.downloadingBtn" "wait transfers.downloadList $gone" \
        "click allStartButton" "wait transfers.emptyText" "click main.transportFinishedBtn" \
        "wait transfers.finishedList large.bin" "quit" >"$DIR/fatgone3.steps"
    PROGRAM_BOUND=300 run_program fatgone "$CERTS/root.pem" "$DIR/fatgone3.steps"
    grep -q "automation: FAIL" "$DIR/fatgone.log" && fail "fatgone, Start: $(grep "automation: FAIL" "$DIR/fatgone.log")"
    [ "$RUN_RC" -eq 0 ] || fail "fatgone, Start: the program ended with $RUN_RC"
    cmp -s "$DIR/dev/large.bin" "$DIR/fatgone/Downloads/large.bin" || fail "fatgone: large.bin did not arrive whole"
    left="$(find "$DIR/fatgone/Downloads" -name '*.qvc*' | head -n 3)"
    [ -z "$left" ] || fail "fatgone: side files left: $left"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/fatgone-failed.png" || fail "the fatgone picture"
    fatstick_unmount
    # The device says where each download started: two, the second (after Start) from past the start.
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    asks="$(sed -n 's/^downloads://p' "$DIR/emu.out" | tr ' ' '\n' | grep '/large.bin@' || true)"
    [ "$(echo "$asks" | grep -c .)" -eq 2 ] || fail "fatgone: the device was asked $(echo "$asks" | grep -c .) times: $asks"
    resumed="$(echo "$asks" | tail -n 1 | sed 's/.*@//')"
    [ "$resumed" -gt 0 ] || fail "fatgone: Start downloaded large.bin from the start again"
    echo "fatgone: the row said the disk is gone (across a new start too), Start went on from byte $resumed"
}

road_fatstick() {
    # The program's download folder (its home's Downloads) is the stick.
    fatstick_mount "$DIR/fatstick/Downloads"
    src="$DIR/dev/stick"
    mkdir -p "$src/inner"
    for i in $(seq 1 "$FATSTICK_FILES"); do head -c $((i * 997)) /dev/urandom >"$src/f$i.bin"; done
    head -c 0 /dev/urandom >"$src/empty.txt"
    head -c 6291456 /dev/urandom >"$src/inner/big one.bin"
    head -c 4096 /dev/urandom >"$src/inner/été.txt"
    cat >"$DIR/fatstick.steps" <<EOF
timeout 300
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list stick
hover files.list stick
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList stick
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList stick
shot transfers.finishedList $DIR/fatstick-finished.png
quit
EOF
    PROGRAM_BOUND=400 run_program fatstick "$CERTS/root.pem" "$DIR/fatstick.steps"
    grep -q "automation: FAIL" "$DIR/fatstick.log" && fail "fatstick: $(grep "automation: FAIL" "$DIR/fatstick.log")"
    [ "$RUN_RC" -eq 0 ] || fail "fatstick: the program ended with $RUN_RC"
    got="$FAT_MOUNT/stick"
    [ -d "$got" ] || fail "fatstick: no folder \"stick\" on the stick ($(ls "$FAT_MOUNT" | tr '\n' ' '))"
    (cd "$src" && find . -type f) >"$DIR/stick-files.txt"
    n=0
    while IFS= read -r rel; do
        cmp -s "$src/$rel" "$got/$rel" || fail "fatstick: ${rel#./} did not arrive whole"
        n=$((n + 1))
    done <"$DIR/stick-files.txt"
    left="$(find "$FAT_MOUNT" -name '*.qvc' -o -name '*.uuid' | head -n 3)"
    [ -z "$left" ] || fail "fatstick: side files left on the stick: $left"
    extra="$(find "$FAT_MOUNT" -mindepth 1 -maxdepth 1 ! -name stick | head -n 3)"
    [ -z "$extra" ] || fail "fatstick: more than the folder on the stick: $extra"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/fatstick-finished.png" || fail "the fatstick picture"
    check_secrets "$DIR/fatstick.log"
    fatstick_unmount
    echo "fatstick road: $n files byte-identical on an exFAT stick through FUSE, no side file left"
    road_fatgone
}
