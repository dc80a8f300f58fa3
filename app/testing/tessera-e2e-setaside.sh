# The set-aside road: a folder of 300 small files (one of 64 KiB) goes down, then another up, each chosen as a user would,
# while the device cuts one file of each on every request (the emulator's --cut-path: a bad sector under it)
# and serves the others. Sourced by tessera-e2e.sh on the setaside road (it uses that script's DIR, CERTS,
# PASSWORD_STEPS, LAN_ROW, DEVICE_NAME, GALLERY, run_program, check_secrets and fail).
# Checked: while the program tries that file again its row names it; within a minute of the folder's start
# the row ends "1 file failed" with the device's cut in words; every other file arrived byte-identical; the
# device was asked for that file a handful of times, not once a try for ever. Printed: the seconds from the
# row's start to its end, the requests of the cut file, the files that arrived.
SETASIDE_FILES=300
SETASIDE_BAD=f150.bin # the emulator cuts /cutdown/f150.bin and /cutup/f150.bin (tessera-e2e.sh)

road_setaside() {
    setaside_way down
    setaside_way up
}

# One direction ($1: down or up).
setaside_way() {
    way="$1"
    src="$DIR/setaside-$way-src/cut$way"
    mkdir -m 0700 -p "$src"
    for i in $(seq 1 "$SETASIDE_FILES"); do head -c $((1024 + i * 13)) /dev/urandom >"$src/f$i.bin"; done
    # The cut one larger, so that some of it moves before each cut.
    head -c 65536 /dev/urandom >"$src/$SETASIDE_BAD"
    if [ "$way" = up ]; then
        list=uploadList
        start="click main.upload
wait main.openPanel
fill fileNameEdit $DIR/setaside-$way-src
click openPanel.accept
fill fileNameEdit cut$way
click openPanel.accept
wait selectPath.ok
click selectPath.ok
click main.uploadingBtn"
        landed_in="$DIR/dev"
    else
        rm -rf "$DIR/dev/cut$way"
        cp -r "$src" "$DIR/dev/cut$way"
        list=downloadList
        start="wait files.list cut$way
hover files.list cut$way
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn"
        landed_in="$DIR/setaside-$way"
    fi
    cat >"$DIR/setaside-$way.steps" <<EOF
timeout 300
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list
$start
wait transfers.$list cut$way
wait transfers.$list ($SETASIDE_BAD)
shot transfers.$list $DIR/setaside-$way-trying.png
wait transfers.$list $SETASIDE_BAD: the device cut it
shot transfers.$list $DIR/setaside-$way-failed.png
quit
EOF
    (
        PROGRAM_BOUND=600 run_program "setaside-$way" "$CERTS/root.pem" "$DIR/setaside-$way.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    # From the row's start (the list shows the folder) to its end in words.
    i=0
    until grep -q "automation: line [0-9]*: transfers.$list = .*cut$way" "$DIR/setaside-$way.log" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 3000 ] || fail "setaside $way: no row in 300 s"
        kill -0 "$RUN" 2>/dev/null || fail "setaside $way: the program ended before its row"
        sleep 0.1
    done
    started=$(date +%s%N)
    until grep -q "automation: line [0-9]*: transfers.$list = .*$SETASIDE_BAD: the device cut it" \
        "$DIR/setaside-$way.log" 2>/dev/null; do
        kill -0 "$RUN" 2>/dev/null || break
        sleep 0.1
    done
    took_ms=$((($(date +%s%N) - started) / 1000000))
    SETASIDE_RC=0
    wait "$RUN" || SETASIDE_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/setaside-$way.log" &&
        fail "setaside $way: $(grep "automation: FAIL" "$DIR/setaside-$way.log")"
    [ "$SETASIDE_RC" -eq 0 ] || fail "setaside $way: the program ended with $SETASIDE_RC"
    [ "$took_ms" -le 60000 ] || fail "setaside $way: the folder ended only after $took_ms ms"
    grep -q "automation: line [0-9]*: transfers.$list = .*1 file failed" "$DIR/setaside-$way.log" ||
        fail "setaside $way: the row did not say that one file failed"
    got="$(find "$landed_in" -type d -name "cut$way" | head -n 1)"
    [ -n "$got" ] || fail "setaside $way: no folder arrived"
    arrived=0
    for i in $(seq 1 "$SETASIDE_FILES"); do
        f="f$i.bin"
        if [ "$f" = "$SETASIDE_BAD" ]; then
            [ ! -f "$got/$f" ] || ! cmp -s "$src/$f" "$got/$f" || fail "setaside $way: the cut file arrived whole"
            continue
        fi
        cmp -s "$src/$f" "$got/$f" || fail "setaside $way: $f did not arrive whole"
        arrived=$((arrived + 1))
    done
    for png in trying failed; do
        QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/setaside-$way-$png.png" ||
            fail "the setaside-$way-$png picture"
    done
    check_secrets "$DIR/setaside-$way.log"
    asked="$(grep -c "task [0-9]*: file [0-9]* ended with .* on the road to the device" "$DIR/setaside-$way.log" || true)"
    [ "$asked" -le 12 ] || fail "setaside $way: the runs stopped $asked times on the road"
    echo "setaside road, $way: $arrived of $((SETASIDE_FILES - 1)) other files identical, $SETASIDE_BAD set aside;" \
        "the row ended in words $took_ms ms after it showed; runs stopped at the cut file: $asked"
}
