# The set-aside road: folders of small files go down and up, each chosen as a user would, with a single file
# queued behind each folder in its direction, while the device fails one file of each folder on every request
# and serves the others: it cuts a 64 KiB download half-way (300 files), cuts a 5 KiB upload after reading
# half its body (400 files), and hangs on a download and on an upload (400 files each), answering nothing
# until the client leaves on its own time-out. The emulator's --cut-path and --hang-path make these faults (a
# bad sector, a stuck disk).
# Sourced by tessera-e2e.sh on the setaside road (it uses that script's DIR, CERTS, PASSWORD_STEPS, LAN_ROW,
# DEVICE_NAME, GALLERY, run_program, check_secrets and fail).
# Checked: while the program tries that file again its row names it; every other file and the single file
# behind arrive byte-identical within a minute and a half of the folder's start (the file behind runs while
# the bad file pauses between its tries; behind the hung one, before the folder's second try at it); the row
# ends "<name>: the device cut it 6 times (1 file failed)" ("did not answer for it" for the hung one); the
# device was asked for the bad file a handful of times, not once a try for ever. Printed: the seconds from the
# row's start to the others' arrival, to the file behind's and to its end, from the bad file's first failure
# to its set-aside, the requests the device saw for it.
# Then folders whose last two files the device fails, one after the other in the run's window: a 400-file
# download with both cut, one with both hung (run beside the other cases: its two set-asides take some four
# minutes), a 200-file upload with both small bodies cut, and a 400-file download whose first two files are cut
# (they take both request places of the first try). Each sets both aside, every other file arrives
# byte-identical, and the row ends "The device cut (did not answer for) each failed file 6 times (2 files
# failed)"; printed: the seconds from the first failure to each set-aside, and the rows' words.
SETASIDE_BAD=f150.bin # the emulator cuts or hangs it in each folder (tessera-e2e.sh)
SETASIDE_FAULTS="--cut-path /cutdown/$SETASIDE_BAD --cut-path /cutup/$SETASIDE_BAD"
SETASIDE_FAULTS="$SETASIDE_FAULTS --hang-path /hangdown/$SETASIDE_BAD --hang-path /hangup/$SETASIDE_BAD"
# The folders' last two files (setaside_pair).
SETASIDE_FAULTS="$SETASIDE_FAULTS --cut-path /pcutdown/f399.bin --cut-path /pcutdown/f400.bin"
SETASIDE_FAULTS="$SETASIDE_FAULTS --hang-path /phangdown/f399.bin --hang-path /phangdown/f400.bin"
SETASIDE_FAULTS="$SETASIDE_FAULTS --cut-path /pcutup/f199.bin --cut-path /pcutup/f200.bin"
# A folder's first two files (setaside_pair ... first).
SETASIDE_FAULTS="$SETASIDE_FAULTS --cut-path /pfcutdown/f001.bin --cut-path /pfcutdown/f002.bin"

road_setaside() {
    # The pair of hung files takes longest: it runs beside the rest (a program of its own, its own display),
    # on a computer of its own: two copies of the program on one computer share no port (the one started
    # second would find discovery's port held, and no device on the LAN).
    lan_host 4
    (QV_E2E_DISPLAY=140 RUN_NS="$HOST_NS" setaside_pair down hang 400) &
    PAIR_PID=$!
    setaside_way down cut 300 65536
    setaside_way up cut 400 5120
    # 400 files: more than a run's window (256) of them lie past the hung one, which holds none of them back
    # once it failed a try.
    setaside_way down hang 400 5120
    setaside_way up hang 400 5120
    setaside_pair down cut 400
    setaside_pair up cut 200
    # The first two: both places of the first try taken by them, the others go all the same.
    setaside_pair down cut 400 first
    wait "$PAIR_PID" || fail "setaside: the pair of hung files (above)"
}

# Joins the network namespace HOST_NS to the LAN as 192.168.30.$1: a second computer, whose program reaches
# the cloud stub at 127.0.0.1:$PORT as on this one (forwarded to the stub's LAN address, 192.168.30.2).
lan_host() {
    ip netns add "$HOST_NS" || fail "ip netns add $HOST_NS"
    ip -n "$HOST_NS" link set lo up
    ip -n "$NS" link add "qvh$$" type veth peer name "qvg$$" netns "$HOST_NS"
    ip -n "$NS" link set "qvh$$" master qvlan
    ip -n "$NS" link set "qvh$$" up
    ip -n "$HOST_NS" addr add "192.168.30.$1/24" brd + dev "qvg$$"
    ip -n "$HOST_NS" link set "qvg$$" up
    # A default route: without one the program counts as offline.
    ip -n "$HOST_NS" route add default via 192.168.30.1 dev "qvg$$"
    ip netns exec "$HOST_NS" sysctl -qw net.ipv4.conf.all.route_localnet=1
    ip netns exec "$HOST_NS" sysctl -qw "net.ipv4.conf.qvg$$.route_localnet=1"
    ip netns exec "$HOST_NS" nft -f - <<EOF || fail "the cloud's forwarding on the second computer"
table ip qvcloud {
  chain out {
    type nat hook output priority -100;
    ip daddr 127.0.0.1 tcp dport $PORT dnat to 192.168.30.2
  }
  chain post {
    type nat hook postrouting priority 100;
    oifname "qvg$$" ip saddr 127.0.0.0/8 masquerade
  }
}
EOF
}

# One folder: $1 down or up, $2 cut or hang (the device's fault at the bad file), $3 files, $4 the bad one's size.
setaside_way() {
    way="$1" kind="$2" files="$3" bad_size="$4"
    key="$kind$way"
    folder="$key"
    behind="behind-$key.bin"
    src="$DIR/setaside-$key-src/$folder"
    mkdir -m 0700 -p "$src"
    for i in $(seq 1 "$files"); do head -c $((1024 + i * 13)) /dev/urandom >"$src/f$i.bin"; done
    head -c "$bad_size" /dev/urandom >"$src/$SETASIDE_BAD"
    head -c 20000 /dev/urandom >"$DIR/setaside-$key-src/$behind"
    setaside_start "$behind"
    words="the device cut it 6 times"
    [ "$kind" = cut ] || words="the device did not answer for it 6 times"
    setaside_steps 300 "wait transfers.$list ($SETASIDE_BAD)
shot transfers.$list $DIR/setaside-$key-trying.png
wait transfers.$list $SETASIDE_BAD: $words (1 file failed)"
    # The device's requests for the bad file (a cut, or a hang the client leaves later), and its failures.
    asks="qv-device-emu: \(cut\|hangs\) 10[67] /$folder/$SETASIDE_BAD\$"
    fails="qv-device-emu: \(cut 10[67]\|client left hung 10[67]\) /$folder/$SETASIDE_BAD\( \|\$\)"
    emu_seen_before="$(grep -c "$asks" "$DIR/emu.out" || true)"
    emu_failed_before="$(grep -c "$fails" "$DIR/emu.out" || true)"
    (
        PROGRAM_BOUND=600 run_program "setaside-$key" "$CERTS/root.pem" "$DIR/setaside-$key.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    # From the row's start (the list shows the folder) to its end in words.
    i=0
    until grep -q "automation: line [0-9]*: transfers.$list = .*$folder" "$DIR/setaside-$key.log" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 3000 ] || fail "setaside $key: no row in 300 s"
        kill -0 "$RUN" 2>/dev/null || fail "setaside $key: the program ended before its row"
        sleep 0.1
    done
    started=$(date +%s%N)
    # Meanwhile: when the others have all arrived whole, when the file behind has, when the device first
    # failed the bad file, and when it was asked for it a second time (the folder's second try at it).
    pending="$DIR/setaside-$key.pending"
    for i in $(seq 1 "$files"); do [ "f$i.bin" = "$SETASIDE_BAD" ] || echo "f$i.bin"; done >"$pending"
    echo "$behind" >>"$pending"
    others_ms="" behind_ms="" behind_ns="" first_fail_ns="" second_ask_ns="" got="" polls=0
    until grep -q "automation: line [0-9]*: transfers.$list = .*$SETASIDE_BAD: $words" \
        "$DIR/setaside-$key.log" 2>/dev/null; do
        kill -0 "$RUN" 2>/dev/null || break
        if [ -z "$first_fail_ns" ] &&
            [ "$(grep -c "$fails" "$DIR/emu.out" || true)" -gt "$emu_failed_before" ]; then
            first_fail_ns=$(date +%s%N)
        fi
        if [ -z "$second_ask_ns" ] &&
            [ "$(grep -c "$asks" "$DIR/emu.out" || true)" -gt $((emu_seen_before + 1)) ]; then
            second_ask_ns=$(date +%s%N)
        fi
        polls=$((polls + 1))
        if { [ -z "$others_ms" ] || [ -z "$behind_ms" ]; } && [ $((polls % 5)) -eq 0 ]; then
            setaside_look_arrived
            [ -n "$others_ms" ] || grep -qvx "$behind" "$pending" ||
                others_ms=$((($(date +%s%N) - started) / 1000000))
        fi
        sleep 0.1
    done
    ended_ns=$(date +%s%N)
    took_ms=$(((ended_ns - started) / 1000000))
    SETASIDE_RC=0
    wait "$RUN" || SETASIDE_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/setaside-$key.log" &&
        fail "setaside $key: $(grep "automation: FAIL" "$DIR/setaside-$key.log")"
    [ "$SETASIDE_RC" -eq 0 ] || fail "setaside $key: the program ended with $SETASIDE_RC"
    if [ -z "$others_ms" ] || [ -z "$behind_ms" ]; then
        setaside_look_arrived
        [ ! -s "$pending" ] || fail "setaside $key: did not arrive whole: $(tr '\n' ' ' <"$pending")"
        [ -n "$others_ms" ] || others_ms=$took_ms
        [ -n "$behind_ms" ] || behind_ms=$took_ms
    fi
    [ "$others_ms" -le 90000 ] || fail "setaside $key: the other files arrived only after $others_ms ms"
    [ "$behind_ms" -le 90000 ] || fail "setaside $key: $behind arrived only after $behind_ms ms"
    # Behind a hung file (each try holds the direction for the request's whole time-out) the file behind goes
    # in the folder's first pause, before its second try at that file.
    if [ "$kind" = hang ]; then
        [ -n "$behind_ns" ] && { [ -z "$second_ask_ns" ] || [ "$behind_ns" -lt "$second_ask_ns" ]; } ||
            fail "setaside $key: $behind arrived after the folder tried the hung file again"
    fi
    # A set-aside quicker than the look above (a loaded machine) was still seen by the device.
    if [ -z "$first_fail_ns" ] && [ "$(grep -c "$fails" "$DIR/emu.out" || true)" -gt "$emu_failed_before" ]; then
        first_fail_ns=$ended_ns
    fi
    [ -n "$first_fail_ns" ] || fail "setaside $key: the device never saw the bad file"
    got="$(find "$landed_in" -type d -name "$folder" | head -n 1)"
    [ ! -f "$got/$SETASIDE_BAD" ] || ! cmp -s "$src/$SETASIDE_BAD" "$got/$SETASIDE_BAD" ||
        fail "setaside $key: the bad file arrived whole"
    for png in trying failed; do
        QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/setaside-$key-$png.png" ||
            fail "the setaside-$key-$png picture"
    done
    check_secrets "$DIR/setaside-$key.log"
    asked=$(($(grep -c "$asks" "$DIR/emu.out" || true) - emu_seen_before))
    [ "$asked" -le 12 ] || fail "setaside $key: the device was asked for the bad file $asked times"
    stopped="$(grep -c "task [0-9]*: file [0-9]* ended with .* on the road to the device" "$DIR/setaside-$key.log" || true)"
    [ "$stopped" -le 12 ] || fail "setaside $key: the runs stopped $stopped times on the road"
    echo "setaside road, $key ($files files, the device's $kind at a $bad_size-byte file): the $((files - 1))" \
        "others identical $others_ms ms after the row showed, $behind $behind_ms ms; set aside, the row ended in words" \
        "$took_ms ms after it showed, $(((ended_ns - first_fail_ns) / 1000000)) ms after the device first failed it;" \
        "requests the device saw for it: $asked; runs stopped on the road: $stopped"
}

# Drops from the file $pending the names of setaside_way's files (the folder's and the one behind) that
# arrived byte-identical.
setaside_look_arrived() {
    [ -n "$got" ] || got="$(find "$landed_in" -type d -name "$folder" 2>/dev/null | head -n 1)"
    [ -n "$got" ] || return 0
    while read -r f; do
        if [ "$f" = "$behind" ]; then
            b="$(find "$landed_in" -name "$behind" 2>/dev/null | head -n 1)"
            if [ -n "$b" ] && cmp -s "$DIR/setaside-$key-src/$behind" "$b"; then
                behind_ms=$((($(date +%s%N) - started) / 1000000))
                # Written (then placed) no later than this: the time set on its data.
                behind_ns="$(stat -c %.9Y "$b" | tr -d .)"
                continue
            fi
        else
            cmp -s "$src/$f" "$got/$f" && continue
        fi
        echo "$f"
    done <"$pending" >"$pending.next"
    mv "$pending.next" "$pending"
}

# A folder whose last two files the device fails on every request: $1 down or up, $2 cut or hang, $3 files
# (f001.bin...; the emulator fails the last two, or the first two with $4 first, see SETASIDE_FAULTS). Both are set aside one after the other,
# every other file arrives byte-identical; printed: the seconds from the first failure to each set-aside and
# the rows' words (while each is tried, and at the end).
setaside_pair() {
    way="$1" kind="$2" files="$3" place="${4:-last}"
    key="p$kind$way"
    [ "$place" = last ] || key="pf$kind$way"
    folder="$key"
    src="$DIR/setaside-$key-src/$folder"
    mkdir -m 0700 -p "$src"
    for i in $(seq 1 "$files"); do head -c $((1024 + i * 7)) /dev/urandom >"$src/$(printf 'f%03d.bin' "$i")"; done
    bad1="$(printf 'f%03d.bin' $((files - 1)))" bad2="$(printf 'f%03d.bin' "$files")"
    [ "$place" = last ] || bad1=f001.bin bad2=f002.bin
    setaside_start
    words="The device cut each failed file 6 times (2 files failed)"
    [ "$kind" = cut ] || words="The device did not answer for each failed file 6 times (2 files failed)"
    setaside_steps 400 "wait transfers.$list ($bad1)
wait transfers.$list ($bad2)
wait transfers.$list $words"
    fails="qv-device-emu: \(cut 10[67]\|client left hung 10[67]\) /$folder/f[0-9]*\.bin\( \|\$\)"
    (
        PROGRAM_BOUND=900 run_program "setaside-$key" "$CERTS/root.pem" "$DIR/setaside-$key.steps"
        exit "$RUN_RC"
    ) &
    run=$!
    first_fail_ns="" aside1_ns="" aside2_ns=""
    until grep -q "automation: line [0-9]*: transfers.$list = .*$words" "$DIR/setaside-$key.log" 2>/dev/null; do
        kill -0 "$run" 2>/dev/null || break
        if [ -z "$first_fail_ns" ] && grep -q "$fails" "$DIR/emu.out"; then first_fail_ns=$(date +%s%N); fi
        asides="$(grep -c "task [0-9]* sets a file aside" "$DIR/setaside-$key.log" 2>/dev/null || true)"
        [ -n "$aside1_ns" ] || [ "${asides:-0}" -lt 1 ] || aside1_ns=$(date +%s%N)
        [ -n "$aside2_ns" ] || [ "${asides:-0}" -lt 2 ] || aside2_ns=$(date +%s%N)
        sleep 0.2
    done
    [ -n "$aside2_ns" ] || aside2_ns=$(date +%s%N)
    rc=0
    wait "$run" || rc=$?
    grep -q "automation: FAIL" "$DIR/setaside-$key.log" &&
        fail "setaside $key: $(grep "automation: FAIL" "$DIR/setaside-$key.log")"
    [ "$rc" -eq 0 ] || fail "setaside $key: the program ended with $rc"
    [ -n "$first_fail_ns" ] && [ -n "$aside1_ns" ] || fail "setaside $key: no failure or set-aside seen"
    got="$(find "$landed_in" -type d -name "$folder" | head -n 1)"
    [ -n "$got" ] || fail "setaside $key: the folder did not arrive"
    missing=0
    for i in $(seq 1 "$files"); do
        f="$(printf 'f%03d.bin' "$i")"
        [ "$f" != "$bad1" ] && [ "$f" != "$bad2" ] || continue
        cmp -s "$src/$f" "$got/$f" || missing=$((missing + 1))
    done
    [ "$missing" -eq 0 ] || fail "setaside $key: $missing of the other files did not arrive whole"
    for f in "$bad1" "$bad2"; do
        [ ! -f "$got/$f" ] || ! cmp -s "$src/$f" "$got/$f" || fail "setaside $key: $f arrived whole"
    done
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/setaside-$key-failed.png" ||
        fail "the setaside-$key-failed picture"
    check_secrets "$DIR/setaside-$key.log"
    echo "setaside road, $key ($files files, the device's $kind at the $place two): set aside" \
        "$(((aside1_ns - first_fail_ns) / 1000000)) ms and $(((aside2_ns - first_fail_ns) / 1000000)) ms after" \
        "the device first failed one of them; the others identical"
    for b in "($bad1)" "($bad2)" "$words"; do
        echo "  the row: $(grep -o "automation: line [0-9]*: transfers.$list = .*" "$DIR/setaside-$key.log" |
            grep -F -- "$b" | head -n 1 | cut -c 1-400)"
    done
}

# The steps that sign in, start $folder's transfer ($way: up from $DIR/setaside-$key-src, or down from the
# device, which gets a copy of it) as a user would, then the file $1 of that folder's parent behind it when
# given, and wait for the folder's row: sets start, list (the list's name) and landed_in (where the folder
# arrives).
setaside_start() {
    behind_file="${1:-}"
    start="$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list"
    if [ "$way" = up ]; then
        list=uploadList
        start="$start
$(setaside_pick_up "$DIR/setaside-$key-src" "$folder")"
        [ -z "$behind_file" ] || start="$start
$(setaside_pick_up "$DIR/setaside-$key-src/$behind_file")"
        start="$start
click main.uploadingBtn"
        landed_in="$DIR/dev"
    else
        rm -rf "${DIR:?}/dev/$folder"
        cp -r "$src" "$DIR/dev/$folder"
        list=downloadList
        start="$start
$(setaside_pick_down "$folder")"
        if [ -n "$behind_file" ]; then
            cp "$DIR/setaside-$key-src/$behind_file" "$DIR/dev/$behind_file"
            start="$start
$(setaside_pick_down "$behind_file")"
        fi
        start="$start
click main.downloadingBtn"
        landed_in="$DIR/setaside-$key"
    fi
    start="$start
wait transfers.$list $folder"
}

# The steps that choose the local $1 (or the entry $2 in the folder $1) for upload, to the device's top folder.
setaside_pick_up() {
    printf 'click main.upload\nwait main.openPanel\nfill fileNameEdit %s\nclick openPanel.accept\n' "$1"
    [ -z "${2:-}" ] || printf 'fill fileNameEdit %s\nclick openPanel.accept\n' "$2"
    printf 'wait selectPath.ok\nclick selectPath.ok\n'
}

# The steps that download the device's entry $1 from the file list.
setaside_pick_down() {
    printf 'wait files.list %s\nhover files.list %s\nclick files.hover.0\n' "$1" "$1"
    printf 'wait settings.download\nclick settings.download\n'
}

# Writes the case's steps: the time-out $1, the start's steps, the steps $2, a picture of the list as it ends
# and the quit.
setaside_steps() {
    printf 'timeout %s\n%s\n%s\nshot transfers.%s %s\nquit\n' "$1" "$start" "$2" "$list" \
        "$DIR/setaside-$key-failed.png" >"$DIR/setaside-$key.steps"
}
