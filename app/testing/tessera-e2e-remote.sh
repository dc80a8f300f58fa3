# The remote roads of tessera-e2e.sh (sourced by it; it uses that script's DIR, NS, CLIENT_IF, DEVICE_IF,
# SERVERS, DAEMON, EMU, CERTS, PASSWORD_STEPS, DEVICE_NAME, run_program, wait_for, check_secrets and fail):
# the device off the user's network, reached only through the P2P servers and their relay.
#
#   program 198.51.100.2 ── inet [198.51.100.1 | 203.0.113.1; servers M 192.0.2.10, S1 .11, S2 .12] ── device 203.0.113.2
#
# Every address is public-looking (documentation ranges) and exists only in the run's namespaces: the
# program's namespace (this script's), "inet" (a router holding the servers) and the device's. The device's
# input lets only the servers' UDP ports through (nftables), so nothing of the program reaches it but by the
# relay. The program's build names its masters by loopback (no build points at a real host): in its
# namespace the master's ports on 127.0.0.1 are forwarded to the master's address (DNAT, with loopback
# routing allowed on its link), as a name would resolve for a user.
#   remote: sign in, connect through the tunnel, which the log shows relayed (mode 1); the files list; a
#           file down and one up, byte-exact; the relay carried the session both ways (its totals).
#   relay:  on a 2 MB/s link, the relay killed while an upload and a download run (once 2 MiB of the
#           download arrived): within 5 s both rows say that they wait for the device, with no rate or time
#           left; once the tunnel's session ends (about 60 s), the reconnect's box says the connection to the
#           device was lost (not a network change) while the rows wait for the device, naming their next
#           try, never that it is switched off; the servers back, the program's session comes back and both
#           resume by themselves, with no click, the download from its partial file (where the device was
#           asked to start) and the upload past the ranges the device held, each byte-exact.
#   outage: as relay, but the servers stay gone 3 minutes and until the session's reconnect failed twice
#           (each try some 65 s): the main window says that the device is not connected and when it tries next, the pauses
#           between the tries grow (2 s, 3 s, 5 s ... by the log); the servers back, the session comes back by
#           itself and both transfers finish with no click, byte-exact.
#   kills:  both transfers (64 MiB each) through the relay while the servers are killed ten times at random
#           moments and come back at once, without the relay, refusing it, or after a silence: every file
#           byte-identical on both disks (label slow).
#   silent: the servers answer nothing (the program's packets to them dropped in the router): Connect shows
#           the panel that says the device is being reached through the internet, with Cancel; Cancel takes
#           it away within 2 s, the attempt ends, the device list is back (the device still chosen), no
#           port of the program listens, and of the attempt's threads of the P2P library and its UDP socket
#           none is left (the program has what it had before Connect); the servers answer again and Connect
#           reaches the main window through the relay, its ports on loopback only.
#   expiry: the cloud's access tokens live $EXPIRY_LIFETIME s; as relay, the relay killed mid-download, and
#           brought back only once a reconnect try failed and the session's access token has run out: the
#           session renews it and comes back by itself, and both transfers finish, byte-exact, with no click
#           and no word of an expired sign-in.
#   soak:   the direct path between the program and the device also blocked in the router, both ways: the
#           session through the relay left idle QV_SOAK_MINUTES (5), then a folder listed; it stays up all
#           along: one tunnel, no stop, reconnect, push end, route change or session end on either side
#           (tessera-e2e-soak.sh runs several at once; label slow). QV_SOAK_BLOCK=to-device blocks the
#           program's packets to the device only, to-program the device's to the program only (both: the
#           default); QV_SOAK_SEEN=loopback makes the servers see the program at a loopback address (127.0.0.2,
#           its ports, one per server, drawn from beside the device's own port, as the test bed's own topology
#           and a symmetric NAT would: the device's hellos and guessed ports toward it reach its own socket);
#           QV_SOAK_STARTS=N starts the program N times in turn against the same device. QV_SOAK_BLOCK=open
#           blocks nothing (both sides must end on the same route). QV_SOAK_PEER=plain runs the device with the
#           plain hello family (tests/p2p/plain_hello.h) instead of the library's own.

INET="qvinet$$"
# The expiry road's access-token lifetime (the cloud stub's --exprect), in seconds.
EXPIRY_LIFETIME=20
[ "$ROAD" != expiry ] || STUB_FLAGS="--exprect $EXPIRY_LIFETIME"
INET_IF="qvi$$"
INET_DEV_IF="qvj$$"
MASTER=192.0.2.10
SERVER_FLAGS="--master $MASTER:10240 --server 192.0.2.11:20001 --server 192.0.2.12:20001 --no-fixed"

# Builds the three namespaces and their links, routes, NAT and filter.
remote_topology() {
    ip link set lo up
    ip netns add "$INET" || fail "ip netns add $INET"
    ip netns add "$NS" || fail "ip netns add $NS"
    ip -n "$INET" link set lo up
    ip -n "$NS" link set lo up
    # The program's side.
    ip link add "$CLIENT_IF" type veth peer name "$INET_IF" netns "$INET"
    ip addr add 198.51.100.2/24 dev "$CLIENT_IF"
    ip link set "$CLIENT_IF" up
    ip route add default via 198.51.100.1 dev "$CLIENT_IF"
    ip -n "$INET" addr add 198.51.100.1/24 dev "$INET_IF"
    ip -n "$INET" link set "$INET_IF" up
    # The device's side.
    ip -n "$INET" link add "$INET_DEV_IF" type veth peer name "$DEVICE_IF" netns "$NS"
    ip -n "$INET" addr add 203.0.113.1/24 dev "$INET_DEV_IF"
    ip -n "$INET" link set "$INET_DEV_IF" up
    ip -n "$NS" addr add 203.0.113.2/24 dev "$DEVICE_IF"
    ip -n "$NS" link set "$DEVICE_IF" up
    ip -n "$NS" route add default via 203.0.113.1 dev "$DEVICE_IF"
    # The servers' addresses, and the router between the two sides.
    for a in 10 11 12; do ip -n "$INET" addr add "192.0.2.$a/32" dev lo; done
    ip netns exec "$INET" sysctl -qw net.ipv4.ip_forward=1
    # The device lets in only what comes from the servers' UDP ports (the relay's forwarded packets among
    # them): the program's own packets (its punches) are dropped and counted.
    ip netns exec "$NS" nft -f - <<EOF || fail "the device's filter"
table inet qvdevice {
  counter others { }
  chain input {
    type filter hook input priority 0; policy drop;
    iifname "lo" accept
    ip saddr { 192.0.2.10, 192.0.2.11, 192.0.2.12 } udp sport { 10240, 20001 } accept
    counter name others drop
  }
}
EOF
    # The master on the program's loopback is the master at its address.
    sysctl -qw net.ipv4.conf.all.route_localnet=1
    sysctl -qw "net.ipv4.conf.$CLIENT_IF.route_localnet=1"
    nft -f - <<EOF || fail "the master's forwarding"
table ip qvmaster {
  chain out {
    type nat hook output priority -100;
    ip daddr 127.0.0.1 udp dport 10240 dnat to $MASTER
    ip daddr 127.0.0.1 tcp dport 21047 dnat to $MASTER
  }
  chain post {
    type nat hook postrouting priority 100;
    oifname "$CLIENT_IF" ip saddr 127.0.0.0/8 masquerade
  }
}
EOF
}

# Starts the servers in "inet", their output in $1 (and further flags); SERVERS_PID.
start_servers() {
    local out="$1"
    shift
    # shellcheck disable=SC2086
    ip netns exec "$INET" "$SERVERS" $SERVER_FLAGS "$@" >"$out" 2>&1 &
    SERVERS_PID=$!
    wait_for "$out" 100 "ready" "$SERVERS_PID" || fail "the P2P test servers did not start ($out)"
}

# The servers, the device daemon registered with them and the emulator behind it, in the device's namespace
# (the tunnel reaches its 127.0.0.1). $@: further emulator options.
remote_peers() {
    start_servers "$DIR/servers.out" --log "$DIR/servers.jsonl"
    # QV_SOAK_PEER=plain runs the device with the plain hello family (no side bits, no trial nonce,
    # keep-alives with seq 0: tests/p2p/plain_hello.h) instead of the library's own.
    case "${QV_SOAK_PEER:-library}" in library | plain) ;; *) fail "QV_SOAK_PEER is library or plain" ;; esac
    ip netns exec "$NS" "$DAEMON" --uid QVTESTE2E00000000001 --tunnel 1 --master "$MASTER" \
        --hello "${QV_SOAK_PEER:-library}" >"$DIR/daemon.out" 2>&1 &
    DAEMON_PID=$!
    wait_for "$DIR/daemon.out" 400 "ready" "$DAEMON_PID" || fail "the device daemon did not register"
    ip netns exec "$NS" "$EMU" --root "$DIR/dev" --addr 0.0.0.0 --device-id DEV-E2E-1 --bind-code BIND-E2E-1 \
        --auth-code "$AUTH_CODE" --user "public=$PUBLIC_ID" --user "admin=1" --user "$PHONE=$PRIVATE_ID" \
        "$@" >"$DIR/emu.out" 2>&1 &
    EMU_PID=$!
    wait_for "$DIR/emu.out" 600 "serving" "$EMU_PID" || fail "the emulator did not start"
}



# The tunnel was relayed: the program's log names mode 1 (0 direct, 2 LAN).
check_relayed() {
    grep -q "tunnel up: session [0-9]*, mode 1," "$1" ||
        fail "the tunnel was not relayed: $(grep -o 'tunnel up: [^)]*' "$1" | head -n 2 | tr '\n' ' ')"
}

road_remote() {
    head -c 3145728 /dev/urandom >"$DIR/dev/remote-down.bin"
    mkdir -m 0700 -p "$DIR/xfer"
    head -c 1048576 /dev/urandom >"$DIR/xfer/remote-up.bin"
    remote_peers
    cat >"$DIR/remote.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $DEVICE_NAME    online
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list remote-down.bin
wait files.list docs
shot main.device $DIR/remote-main.png
hover files.list remote-down.bin
click files.hover.0
wait settings.download
click settings.download
gone settings.download
click main.upload
wait main.openPanel
fill fileNameEdit $DIR/xfer/remote-up.bin
click openPanel.accept
wait selectPath.ok
click selectPath.ok
click main.transportFinishedBtn
wait transfers.finishedList remote-down.bin
wait transfers.finishedList remote-up.bin
shot transfers.finishedList $DIR/remote-finished.png
quit
EOF
    run_program remote "$CERTS/root.pem" "$DIR/remote.steps"
    grep -q "automation: FAIL" "$DIR/remote.log" && fail "remote: $(grep "automation: FAIL" "$DIR/remote.log")"
    [ "$RUN_RC" -eq 0 ] || fail "remote: the program ended with $RUN_RC"
    check_relayed "$DIR/remote.log"
    grep -q "connected, type 2, at 127.0.0.1" "$DIR/remote.log" || fail "remote: not connected through the tunnel"
    got="$(find "$DIR/remote" -name remote-down.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp -s "$got" "$DIR/dev/remote-down.bin" || fail "remote: the downloaded bytes differ"
    sent="$(find "$DIR/dev" -name remote-up.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp -s "$sent" "$DIR/xfer/remote-up.bin" || fail "remote: the uploaded bytes differ"
    for png in remote-main remote-finished; do
        QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
    done
    check_secrets "$DIR/remote.log"
    # The relay's totals (data packets each way), written as the servers stop: the file's packets at least.
    kill "$SERVERS_PID"
    wait "$SERVERS_PID" 2>/dev/null || true
    SERVERS_PID=""
    totals="$(python3 - "$DIR/servers.jsonl" <<'PY'
import json, sys
down = up = 0
for line in open(sys.argv[1], encoding="utf-8"):
    if '"relay-totals"' in line:
        r = json.loads(line)
        down += r.get("toClient", 0)
        up += r.get("toDevice", 0)
print(down, up)
PY
)"
    set -- $totals
    [ "$1" -ge $((3145728 / 1388)) ] && [ "$2" -ge $((1048576 / 1388)) ] ||
        fail "remote: the relay did not carry the transfers (packets to the program $1, to the device $2)"
    dropped="$(ip netns exec "$NS" nft list counter inet qvdevice others | sed -n 's/.*packets \([0-9]*\).*/\1/p')"
    echo "remote road: relayed (mode 1), $(stat -c %s "$got") bytes down and $(stat -c %s "$sent") up byte-exact;" \
        "relay packets $1 to the program, $2 to the device; $dropped other packets dropped at the device"
}

# Waits up to $2 tenths of a second for a line of the file $1 that matches the extended pattern $3.
wait_line() {
    i=0
    while ! grep -Eq -- "$3" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt "$2" ] || return 1
        sleep 0.1
    done
}

# The size of the partial download named $1 under $2 (0 while none).
partial_size() {
    f="$(find "$2" -name "$1.qvc" -type f 2>/dev/null | head -n 1)"
    if [ -n "$f" ]; then stat -c %s "$f"; else echo 0; fi
}

# What the relay and outage roads share: a 16 MiB file on the device and one to upload, the peers with the
# device off the LAN, the link slowed to 2 MB/s each way (the transfers are under way for seconds when the
# servers go), and in TRANSFER_STEPS the steps that start both transfers and wait until the download waits
# for the device; BOTH_FINISHED_STEPS wait until both lists are empty and both files are in the finished one.
BOTH_FINISHED_STEPS="wait transfers.emptyText
click main.uploadingBtn
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList far.bin
wait transfers.finishedList near.bin"
start_slow_transfers() {
    SIZE="${1:-16777216}"
    head -c "$SIZE" /dev/urandom >"$DIR/dev/far.bin"
    mkdir -m 0700 -p "$DIR/xfer"
    head -c "$SIZE" /dev/urandom >"$DIR/xfer/near.bin"
    remote_peers
    ip netns exec "$INET" tc qdisc add dev "$INET_IF" root tbf rate 16mbit burst 32kbit latency 500ms &&
        tc qdisc add dev "$CLIENT_IF" root tbf rate 16mbit burst 32kbit latency 500ms ||
        fail "the link to the program cannot be slowed"
    TRANSFER_STEPS="$(
        cat <<EOF
timeout 100
$PASSWORD_STEPS
wait choice.devices $DEVICE_NAME    online
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list far.bin
click main.upload
wait main.openPanel
fill fileNameEdit $DIR/xfer/near.bin
click openPanel.accept
wait selectPath.ok
click selectPath.ok
click main.uploadingBtn
wait transfers.uploadList MB/$((SIZE / 1048576)).0MB
click main.allFileBtn
wait files.list far.bin
hover files.list far.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList far.bin
wait transfers.downloadList Waiting for the device…
EOF
    )"
}

# Once the download of run $1 (started by start_slow_transfers, the program $RUN) holds 2 MiB, the P2P
# servers, their relay with them, are killed.
kill_servers_at_2mib() {
    i=0
    while [ "$(partial_size far.bin "$DIR/$1")" -lt 2097152 ]; do
        i=$((i + 1))
        [ "$i" -lt 900 ] || fail "$1: the download did not reach 2 MiB"
        kill -0 "$RUN" 2>/dev/null || fail "$1: the program ended before the download moved"
        sleep 0.1
    done
    kill -KILL "$SERVERS_PID"
    wait "$SERVERS_PID" 2>/dev/null || true
    SERVERS_PID=""
}

road_relay() {
    start_slow_transfers
    cat >"$DIR/relay.steps" <<EOF
$TRANSFER_STEPS
shot transfers.downloadList $DIR/relay-waiting.png
click main.uploadingBtn
wait transfers.uploadList Waiting for the device…
wait progress.overlay The connection to the device was lost
shot progress.overlay $DIR/relay-lost.png
lacks transfers.uploadList switched on
click main.downloadingBtn
lacks transfers.downloadList switched on
lacks transfers.downloadList timed out
wait transfers.downloadList Waiting
shot transfers.downloadList $DIR/relay-retrying.png
await $DIR/relay-back
gone progress.overlay
$BOTH_FINISHED_STEPS
quit
EOF
    # The relay's loss is heard only when the link's keep-alive gives up (a minute), then both transfers
    # finish through the relay again: far past the usual bound in the sanitizer build on a loaded machine.
    (
        PROGRAM_BOUND=600 run_program relay "$CERTS/root.pem" "$DIR/relay.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    # The relay goes once the first 2 MiB arrived.
    kill_servers_at_2mib relay
    killed=$(date +%s%N)
    at_kill="$(partial_size far.bin "$DIR/relay")"
    wait_line "$DIR/relay.log" 100 'downloadList = "far\.bin.*Waiting for the device' ||
        fail "relay: no word that the download waits for the device within 10 s"
    words_ms=$((($(date +%s%N) - killed) / 1000000))
    [ "$words_ms" -le 5000 ] || fail "relay: the download said it waits for the device only after $words_ms ms"
    wait_line "$DIR/relay.log" 100 'uploadList = "near\.bin.*Waiting for the device' ||
        fail "relay: no word that the upload waits for the device within 10 s"
    up_words_ms=$((($(date +%s%N) - killed) / 1000000))
    [ "$up_words_ms" -le 5000 ] || fail "relay: the upload said it waits for the device only after $up_words_ms ms"
    wait_for "$DIR/relay.log" 1200 "progress.overlay = " "$RUN" || fail "relay: no reconnect box"
    box_ms=$((($(date +%s%N) - killed) / 1000000))
    grep -q "network changed" "$DIR/relay.log" && fail "relay: the box spoke of a network change"
    # The bytes the device holds of the upload (its partial's ranges, "start end" lines after the size,
    # saved once the tunnel's end closed the upload's connection).
    up_state="$(find "$DIR/dev" -name near.bin.part.state -type f | head -n 1)"
    up_at_kill=0
    [ -n "$up_state" ] && up_at_kill="$(awk 'NR > 1 { n += $2 - $1 } END { print n + 0 }' "$up_state")"
    # The relay back once the download's row was seen waiting after the box (its picture taken): back sooner,
    # the session could return and the download end before the row was looked at.
    wait_line "$DIR/relay.log" 1200 "saved to $DIR/relay-retrying.png" ||
        fail "relay: the download's row was not seen waiting after the connection was lost"
    start_servers "$DIR/servers-back.out"
    touch "$DIR/relay-back"
    RELAY_RC=0
    wait "$RUN" || RELAY_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/relay.log" && fail "relay: $(grep "automation: FAIL" "$DIR/relay.log")"
    [ "$RELAY_RC" -eq 0 ] || fail "relay: the program ended with $RELAY_RC"
    check_relayed "$DIR/relay.log"
    # The session back, through the relay again.
    [ "$(grep -c "tunnel up: session [0-9]*, mode 1," "$DIR/relay.log")" -ge 2 ] ||
        fail "relay: the tunnel did not come back through the relay"
    got="$(find "$DIR/relay" -name far.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp -s "$got" "$DIR/dev/far.bin" || fail "relay: the resumed download differs from the device's file"
    sent="$(find "$DIR/dev" -name near.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp -s "$sent" "$DIR/xfer/near.bin" || fail "relay: the restarted upload differs from the program's file"
    for png in relay-waiting relay-lost relay-retrying; do
        QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
    done
    check_secrets "$DIR/relay.log"
    # The device served the first request from 0 and the resumed one from where the partial ended (at
    # least what had arrived when the relay went).
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    starts="$(sed -n 's/^downloads: //p' "$DIR/emu.out")"
    set -- $starts
    resumed_at="${2##*@}"
    [ "$#" -eq 2 ] && [ "${1##*@}" -eq 0 ] && [ "$resumed_at" -ge "$at_kill" ] ||
        fail "relay: the download was not resumed from its partial file (device saw: $starts)"
    # The upload never started over: one request from 0, and one at least past what the device held.
    ups="$(sed -n 's/^uploads: //p' "$DIR/emu.out" | tr ' ' '\n' | grep 'near\.bin@')"
    [ "$(printf '%s\n' "$ups" | grep -c '@0$')" -eq 1 ] ||
        fail "relay: the upload started over from 0 (device saw: $(echo $ups))"
    up_resumed_at="$(printf '%s\n' "$ups" | sed 's/.*@//' | sort -n | tail -n 1)"
    [ "$up_at_kill" -eq 0 ] || [ "$up_resumed_at" -ge "$up_at_kill" ] ||
        fail "relay: the upload was not resumed past the $up_at_kill bytes the device held (device saw: $(echo $ups))"
    echo "relay road: killed at $at_kill bytes; the rows waited for the device after $words_ms ms (download)" \
        "and $up_words_ms ms (upload);" \
        "the box '$(sed -n 's/.*automation: line [0-9]*: progress.overlay = \(.*\)/\1/p' "$DIR/relay.log" | head -n 1)'" \
        "after $box_ms ms; the relay back, the session back, both resumed by themselves: the download from $resumed_at" \
        "to $(stat -c %s "$got") bytes, the upload (device held $up_at_kill bytes) up to a request at $up_resumed_at," \
        "byte-exact"
}

# The kills road: both transfers (64 MiB each way) through the relay, the servers killed (SIGKILL) ten times
# at random moments while both run, each time back at once, back without the relay or refusing it for a
# while, or gone for a while; every file byte-identical at the end on both disks. The moments and the ways
# back follow a seed, printed (replay with QV_KILLS_SEED=N).
# The next draw of the kills road's seeded sequence, in [0, $1), into DRAW (the shell has no RANDOM of its own).
kills_draw() {
    KILLS_STATE=$(((KILLS_STATE * 1103515245 + 12345) % 2147483648))
    DRAW=$((KILLS_STATE / 65536 % $1))
}

road_kills() {
    start_slow_transfers 67108864
    cat >"$DIR/kills.steps" <<EOF
$TRANSFER_STEPS
timeout 600
await $DIR/kills-back-3
await $DIR/kills-back-6
await $DIR/kills-done
$BOTH_FINISHED_STEPS
quit
EOF
    (
        PROGRAM_BOUND=3000 run_program kills "$CERTS/root.pem" "$DIR/kills.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    seed="${QV_KILLS_SEED:-$(($(date +%s) % 32768))}"
    KILLS_STATE=$seed
    echo "kills road: seed $seed (replay: QV_KILLS_SEED=$seed)"
    kill_servers_at_2mib kills
    ways=""
    kills=1
    while :; do
        # How the servers come back: at once, without the relay, refusing it, or after a silence.
        kills_draw 4
        way=$DRAW
        kills_draw 25
        gone=$((2 + DRAW))
        case "$way" in
        0) ways="$ways at-once" ;;
        1 | 2)
            if [ "$way" = 1 ]; then
                ways="$ways no-relay-${gone}s"
                start_servers "$DIR/servers-$kills.out" --no-relay
            else
                ways="$ways refusing-${gone}s"
                start_servers "$DIR/servers-$kills.out" --relay-status -5
            fi
            sleep "$gone"
            kill -KILL "$SERVERS_PID"
            wait "$SERVERS_PID" 2>/dev/null || true
            ;;
        3)
            ways="$ways gone-${gone}s"
            sleep "$gone"
            ;;
        esac
        start_servers "$DIR/servers-back-$kills.out"
        touch "$DIR/kills-back-$kills"  # the program's steps wait at most 600 s each: on to the next
        [ "$kills" -lt 10 ] || break
        # The next kill once the download moved on again (256 KiB past where it was), at a random moment
        # within the next 2 s.
        from="$(partial_size far.bin "$DIR/kills")"
        i=0
        while [ "$(partial_size far.bin "$DIR/kills")" -lt $((from + 262144)) ]; do
            [ -z "$(find "$DIR/kills" -name far.bin -type f)" ] ||
                fail "kills: the download finished after $kills kills (the ten did not fit in the transfer)"
            i=$((i + 1))
            [ "$i" -lt 6000 ] || fail "kills: the download did not move again after kill $kills ($ways )"
            kill -0 "$RUN" 2>/dev/null || fail "kills: the program ended after kill $kills"
            sleep 0.1
        done
        kills_draw 20
        sleep "$((DRAW / 10)).$((DRAW % 10))"
        kill -KILL "$SERVERS_PID"
        wait "$SERVERS_PID" 2>/dev/null || true
        kills=$((kills + 1))
    done
    touch "$DIR/kills-done"
    KILLS_RC=0
    wait "$RUN" || KILLS_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/kills.log" && fail "kills: $(grep "automation: FAIL" "$DIR/kills.log")"
    [ "$KILLS_RC" -eq 0 ] || fail "kills: the program ended with $KILLS_RC"
    got="$(find "$DIR/kills" -name far.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp "$got" "$DIR/dev/far.bin" || fail "kills: the download differs from the device's file"
    sent="$(find "$DIR/dev" -name near.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp "$sent" "$DIR/xfer/near.bin" || fail "kills: the upload differs from the program's file"
    echo "kills road: $kills kills ($ways ); the tunnel up" \
        "$(grep -c "tunnel up: session [0-9]*, mode 1," "$DIR/kills.log") times through the relay;" \
        "both 64 MiB files byte-identical on both disks"
}

# The growing pauses the session waited between its reconnect tries, by the program's log $1, in order.
reconnect_pauses() {
    sed -n 's/.*reconnect: try [0-9]* failed; tries again in \([0-9]*\) ms.*/\1/p' "$1" | tr '\n' ' '
}

road_outage() {
    start_slow_transfers
    # No click from the servers' loss on but the tabs': the session and both transfers come back by
    # themselves.
    cat >"$DIR/outage.steps" <<EOF
$TRANSFER_STEPS
timeout 300
wait progress.overlay The connection to the device was lost
wait main.reconnectNotice.text The device is not connected. Trying again at
gone progress.overlay
shot main.reconnectNotice $DIR/outage-notice.png
await $DIR/outage-back
gone main.reconnectNotice
$BOTH_FINISHED_STEPS
quit
EOF
    (
        PROGRAM_BOUND=1200 run_program outage "$CERTS/root.pem" "$DIR/outage.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    kill_servers_at_2mib outage
    killed=$(date +%s)
    # The session's first reconnect fails (the servers are gone): the window says that the device is not
    # connected and when it tries again.
    wait_for "$DIR/outage.log" 3000 "main.reconnectNotice.text = " "$RUN" ||
        fail "outage: no notice that the device is not connected"
    notice_s=$(($(date +%s) - killed))
    # The servers stay gone 3 minutes at least, and until a further try failed after the first.
    i=0
    while [ $(($(date +%s) - killed)) -lt 180 ] ||
        [ "$(grep -c 'reconnect: try [0-9]* failed' "$DIR/outage.log")" -lt 2 ]; do
        i=$((i + 1))
        [ "$i" -lt 6000 ] || fail "outage: the session did not try again ($(reconnect_pauses "$DIR/outage.log"))"
        kill -0 "$RUN" 2>/dev/null || fail "outage: the program ended while the servers were gone"
        sleep 0.1
    done
    gone_s=$(($(date +%s) - killed))
    tried_before="$(grep -c 'reconnect: try [0-9]* failed' "$DIR/outage.log")"
    start_servers "$DIR/servers-back.out"
    back_ns=$(date +%s%N)
    touch "$DIR/outage-back"
    OUTAGE_RC=0
    wait "$RUN" || OUTAGE_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/outage.log" && fail "outage: $(grep "automation: FAIL" "$DIR/outage.log")"
    [ "$OUTAGE_RC" -eq 0 ] || fail "outage: the program ended with $OUTAGE_RC"
    [ "$(grep -c "tunnel up: session [0-9]*, mode 1," "$DIR/outage.log")" -ge 2 ] ||
        fail "outage: the tunnel did not come back through the relay"
    grep -q "reconnect: connected again after" "$DIR/outage.log" || fail "outage: the session did not come back"
    # The pauses between the tries grew as the schedule says: 2 s, 3 s, 5 s ...
    pauses="$(reconnect_pauses "$DIR/outage.log")"
    schedule="2000 3000 5000 8000 13000 20000 30000 45000 60000 90000 120000 "
    case "$schedule" in "$pauses"*) ;; *) fail "outage: the pauses between the tries were $pauses" ;; esac
    [ "$(echo $pauses | wc -w)" -ge 2 ] || fail "outage: fewer than two pauses between tries: $pauses"
    got="$(find "$DIR/outage" -name far.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp -s "$got" "$DIR/dev/far.bin" || fail "outage: the resumed download differs from the device's file"
    sent="$(find "$DIR/dev" -name near.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp -s "$sent" "$DIR/xfer/near.bin" || fail "outage: the upload differs from the program's file"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/outage-notice.png" || fail "the outage-notice picture"
    check_secrets "$DIR/outage.log"
    back_line="$(grep -m 1 "reconnect: connected again after" "$DIR/outage.log")"
    echo "outage road: the relay gone $gone_s s; the notice" \
        "'$(sed -n 's/.*automation: line [0-9]*: main.reconnectNotice.text = //p' "$DIR/outage.log" | head -n 1)'" \
        "after $notice_s s; $tried_before tries failed while it was gone, pauses ${pauses}(ms); the servers back," \
        "then '${back_line##*reconnect: }'; both transfers finished by themselves, byte-exact," \
        "$((($(date +%s%N) - back_ns) / 1000000)) ms after the servers came back (the program's quit included)"
}

# The listening TCP sockets of the program (its process name), "address:port" a line.
program_listeners() {
    ss -ltnpH 2>/dev/null | awk '/"tessera"/ {print $4}' | sort -u | tr '\n' ' '
}

# The program's process: the child of xvfb-run, itself the child of the timeout that run_program started.
program_process() {
    for launcher in $(pgrep -P "$(cat "$DIR/program.pid" 2>/dev/null || echo 0)"); do
        pgrep -x tessera -P "$launcher" && return 0
    done
    return 1
}

# What a connect attempt of the program ($1, its process) makes and must not leave once it ended, a line each:
# the P2P library's threads (psl_, tnl_ and rsc_ names) by name and count, and the program's UDP sockets by
# count. (The work pools' threads are left out: a pool keeps an idle thread for a while.)
attempt_traces() {
    cat /proc/"$1"/task/*/comm 2>/dev/null | grep -E '^(psl_|tnl_|rsc_)' | sort | uniq -c |
        awk '{printf "thread %s x%s\n", $2, $1}'
    echo "udp sockets $(ss -uanpH 2>/dev/null | grep -c "pid=$1,")"
}

# The local addresses of the program's ($1) UDP sockets, one a line, sorted.
udp_addresses() {
    ss -uanpH 2>/dev/null | grep "pid=$1," | awk '{print $4}' | sort
}

# Waits up to 30 s for the step report of the silent run that matches the extended pattern $1; fails saying
# $2 when it does not come, with the failed step when the run failed.
silent_reached() {
    wait_line "$DIR/silent.log" 300 "automation: line [0-9]*: ($1)|automation: FAIL" || fail "silent: $2"
    grep -q "automation: FAIL" "$DIR/silent.log" && fail "silent: $(grep "automation: FAIL" "$DIR/silent.log")"
    return 0
}

# The packets the program sent the silenced servers.
silent_tries() {
    n="$(ip netns exec "$INET" nft list counter inet qvsilent tries | sed -n 's/.*packets \([0-9]*\).*/\1/p')"
    echo "${n:-0}"
}

road_silent() {
    remote_peers
    # The servers answer nothing to the program: all it sends them (UDP, and TCP to the master) is dropped in
    # the router and counted. The device stays registered with them.
    ip netns exec "$INET" nft -f - <<EOF || fail "the servers' silence"
table inet qvsilent {
  counter tries { }
  chain input {
    type filter hook input priority -10; policy accept;
    iifname "$INET_IF" ip daddr { 192.0.2.10, 192.0.2.11, 192.0.2.12 } counter name tries drop
  }
}
EOF
    cat >"$DIR/silent.steps" <<EOF
timeout 30
$PASSWORD_STEPS
wait choice.devices $DEVICE_NAME    online
select choice.devices $DEVICE_NAME
await $DIR/silent-base
click choice.connect
wait choice.connectingText Reaching "$DEVICE_NAME" through the internet. This can take up to a minute.
wait choice.cancelConnect Cancel
shot choice.connecting $DIR/silent-connecting.png
await $DIR/silent-tried
click choice.cancelConnect
timeout 2
gone choice.connecting
wait choice.devices $DEVICE_NAME    online
wait choice.connect
timeout 30
shot choice.devices $DIR/silent-back.png
await $DIR/silent-open
click choice.connect
wait main.device $DEVICE_NAME
wait files.list docs
await $DIR/silent-ports
quit
EOF
    (
        run_program silent "$CERTS/root.pem" "$DIR/silent.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    # Before Connect: what the program has without an attempt.
    silent_reached "choice.devices row [0-9]* = " "the device was not chosen"
    program="$(program_process)" || fail "silent: the program's process was not found"
    attempt_traces "$program" >"$DIR/silent-base.txt"
    udp_addresses "$program" >"$DIR/silent-base-udp.txt"
    touch "$DIR/silent-base"
    # The panel up and the program's packets to the servers going nowhere, sent again and again (some three
    # a second): the attempt is under way and waits.
    silent_reached "picture of .* saved to .*/silent-connecting.png" "no connecting panel"
    i=0
    while [ "$(silent_tries)" -lt 10 ]; do
        i=$((i + 1))
        [ "$i" -lt 300 ] || fail "silent: $(silent_tries) packets of the program reached the servers' router in 30 s"
        sleep 0.1
    done
    tried="$(silent_tries)"
    # The attempt shows in what is counted: threads of the library and a UDP socket of its own.
    attempt_traces "$program" >"$DIR/silent-during.txt"
    # The attempt's own sockets: those open now that were not before Connect.
    udp_addresses "$program" | comm -13 "$DIR/silent-base-udp.txt" - >"$DIR/silent-attempt-udp.txt"
    if cmp -s "$DIR/silent-base.txt" "$DIR/silent-during.txt" || ! grep -q '^thread ' "$DIR/silent-during.txt" ||
        [ ! -s "$DIR/silent-attempt-udp.txt" ]; then
        fail "silent: the attempt shows no thread or UDP socket of its own: $(tr '\n' ' ' <"$DIR/silent-during.txt")"
    fi
    touch "$DIR/silent-tried"
    # The panel gone within the step file's 2 s, and the list back with Connect.
    silent_reached "choice.connecting gone" "the connecting panel stayed"
    silent_reached 'choice.connect = ' "the device list did not come back"
    # The tunnel's attempt ended, aborted, within 2 s of the click (the program's own clock): nothing of it is
    # left, neither a connection to the master nor a listening port.
    wait_line "$DIR/silent.log" 20 "tunnel connect failed: -27," || fail "silent: the attempt did not end on Cancel"
    ended_ms="$(python3 - "$DIR/silent.log" <<'PY'
import re, sys
from datetime import datetime
def at(line):
    return datetime.fromisoformat(re.search(r"\]\[(\d{4}-[^]]*)\]", line).group(1))
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
click = next(l for l in lines if re.search(r"automation: line \d+: click choice.cancelConnect", l))
ended = next(l for l in lines if "tunnel connect failed: -27," in l)
print(int((at(ended) - at(click)).total_seconds() * 1000))
PY
)"
    [ "$ended_ms" -le 2000 ] || fail "silent: the attempt ended $ended_ms ms after Cancel"
    ss -tanpH 2>/dev/null | grep '"tessera"' | grep -q ':21047 ' &&
        fail "silent: after Cancel a connection to the master is left: $(ss -tanpH | grep '"tessera"')"
    left="$(program_listeners)"
    [ -z "$left" ] || fail "silent: after Cancel the program still listens on: $left"
    # Nor a thread of the library more than before Connect, nor a UDP socket of the attempt (the program's other
    # sockets, its LAN scan's among them, come and go as they do without an attempt). A bound only: 60 s.
    i=0
    until attempt_traces "$program" >"$DIR/silent-cancelled.txt" &&
        [ "$(grep '^thread ' "$DIR/silent-base.txt")" = "$(grep '^thread ' "$DIR/silent-cancelled.txt")" ] &&
        udp_addresses "$program" | comm -12 "$DIR/silent-attempt-udp.txt" - >"$DIR/silent-left-udp.txt" &&
        [ ! -s "$DIR/silent-left-udp.txt" ]; do
        i=$((i + 1))
        [ "$i" -lt 600 ] || fail "silent: after Cancel $(tr '\n' ' ' <"$DIR/silent-cancelled.txt")(before Connect:" \
            "$(tr '\n' ' ' <"$DIR/silent-base.txt")); the attempt's UDP sockets left: $(tr '\n' ' ' \
            <"$DIR/silent-left-udp.txt")"
        sleep 0.1
    done
    # The servers answer again; Connect goes through the relay.
    ip netns exec "$INET" nft delete table inet qvsilent || fail "the servers' silence could not be lifted"
    touch "$DIR/silent-open"
    silent_reached "files.list = " "no file list after the servers came back"
    # Connected: the tunnel's ports listen, on loopback only.
    ports="$(program_listeners)"
    [ -n "$ports" ] || fail "silent: connected, yet the program listens on no port"
    for p in $ports; do
        case "$p" in 127.0.0.1:*) ;; *) fail "silent: a tunnel port listens off loopback: $ports" ;; esac
    done
    touch "$DIR/silent-ports"
    SILENT_RC=0
    wait "$RUN" || SILENT_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/silent.log" && fail "silent: $(grep "automation: FAIL" "$DIR/silent.log")"
    [ "$SILENT_RC" -eq 0 ] || fail "silent: the program ended with $SILENT_RC"
    check_relayed "$DIR/silent.log"
    [ "$(grep -c "tunnel up: session" "$DIR/silent.log")" -eq 1 ] ||
        fail "silent: not one tunnel: $(grep -o 'tunnel up: [^)]*' "$DIR/silent.log" | tr '\n' ' ')"
    for png in silent-connecting silent-back; do
        QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
    done
    check_secrets "$DIR/silent.log"
    echo "silent road: the panel said $(sed -n 's/.*automation: line [0-9]*: choice.connectingText = //p' \
        "$DIR/silent.log" | head -n 1); $tried packets to the silent servers before Cancel; the panel gone" \
        "at once, the attempt aborted $ended_ms ms after the click; no port left listening, no thread of the" \
        "library (during it: $(grep -c '^thread ' "$DIR/silent-during.txt") names) nor UDP socket of its own" \
        "left; the servers back," \
        "Connect relayed (mode 1), listening on $ports"
}

road_expiry() {
    start_slow_transfers
    cat >"$DIR/expiry.steps" <<EOF
$TRANSFER_STEPS
timeout 300
wait main.reconnectNotice.text The device is not connected. Trying again at
await $DIR/expiry-back
gone main.reconnectNotice
$BOTH_FINISHED_STEPS
quit
EOF
    (
        PROGRAM_BOUND=1200 run_program expiry "$CERTS/root.pem" "$DIR/expiry.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    kill_servers_at_2mib expiry
    killed=$(date +%s)
    # The servers stay gone until a reconnect try failed and the last access token handed out has run out.
    wait_for "$DIR/expiry.log" 3000 "reconnect: try 1 failed" "$RUN" || fail "expiry: no failed reconnect try"
    issued="$(python3 - "$DIR/stub.jsonl" <<'PY'
import json, sys
print(max(int(r["t"]) for r in map(json.loads, open(sys.argv[1], encoding="utf-8")) if r.get("event") == "access-token"))
PY
)"
    while [ "$(date +%s)" -le $((issued + EXPIRY_LIFETIME)) ]; do
        kill -0 "$RUN" 2>/dev/null || fail "expiry: the program ended while the servers were gone"
        sleep 0.1
    done
    gone_s=$(($(date +%s) - killed))
    start_servers "$DIR/servers-back.out"
    back_ns=$(date +%s%N)
    touch "$DIR/expiry-back"
    EXPIRY_RC=0
    wait "$RUN" || EXPIRY_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/expiry.log" && fail "expiry: $(grep "automation: FAIL" "$DIR/expiry.log")"
    [ "$EXPIRY_RC" -eq 0 ] || fail "expiry: the program ended with $EXPIRY_RC"
    grep -q "reconnect: connected again after" "$DIR/expiry.log" || fail "expiry: the session did not come back"
    grep -q "access token renewed" "$DIR/expiry.log" || fail "expiry: the access token was not renewed"
    grep -q "sign-in has expired" "$DIR/expiry.log" && fail "expiry: the session said the sign-in expired"
    tokens="$(grep -c '"event": "access-token"' "$DIR/stub.jsonl")"
    [ "$tokens" -ge 2 ] || fail "expiry: the cloud handed out $tokens access token(s)"
    [ "$(grep -c "tunnel up: session [0-9]*, mode 1," "$DIR/expiry.log")" -ge 2 ] ||
        fail "expiry: the tunnel did not come back through the relay"
    got="$(find "$DIR/expiry" -name far.bin -type f | head -n 1)"
    [ -n "$got" ] && cmp -s "$got" "$DIR/dev/far.bin" || fail "expiry: the resumed download differs from the device's file"
    sent="$(find "$DIR/dev" -name near.bin -type f | head -n 1)"
    [ -n "$sent" ] && cmp -s "$sent" "$DIR/xfer/near.bin" || fail "expiry: the upload differs from the program's file"
    check_secrets "$DIR/expiry.log"
    back_line="$(grep -m 1 "reconnect: connected again after" "$DIR/expiry.log")"
    echo "expiry road: access tokens of $EXPIRY_LIFETIME s; the relay gone $gone_s s;" \
        "$(grep -c 'access token renewed' "$DIR/expiry.log") renewals, $tokens tokens handed out;" \
        "the servers back, then '${back_line##*reconnect: }'; both transfers finished by themselves, byte-exact," \
        "$((($(date +%s%N) - back_ns) / 1000000)) ms after the servers came back (the program's quit included)"
}

# The soak road: one idle session through the relay with the direct path between the program and the device
# blocked both ways in the router (as a NAT in front of each would: nothing of either reaches the other but
# by the relay), left alone QV_SOAK_MINUTES (default 5) from the moment the files list shows; then a file
# put on the device's disk and its folder opened, and quit. Printed, one line: whether it stayed up (one
# tunnel, no stop, no reconnect, no session ended on either side, the listing answered), the route changes
# each side's session library logged, the push task's ends, the reconnect lines and the direct packets the
# router dropped. tessera-e2e-soak.sh runs several at once.
soak_figures() {
    # $1 a log; $2 a pattern that marks where counting ends ("" the whole file): "sessions changes ends".
    awk -v stop="$2" '
        stop != "" && $0 ~ stop { exit }
        /p2p: session [0-9]+ on the / {
            match($0, /p2p: session [0-9]+/); sid = substr($0, RSTART + 13, RLENGTH - 13)
            if (seen[sid]++) changes++; else sessions++
        }
        /p2p: session [0-9]+ (timed out|ended)/ {
            match($0, /p2p: session [0-9]+/); delete seen[substr($0, RSTART + 13, RLENGTH - 13)]; ends++
        }
        END { printf "%d %d %d\n", sessions, changes, ends }' "$1"
}

# The last route a log's session library names up to a line matching $2 ("" the whole file), and the time of
# its line: "direct at 12:00:01.5" ("none" without one).
soak_last_route() {
    awk -v stop="$2" '
        stop != "" && $0 ~ stop { exit }
        /p2p: session [0-9]+ on the / {
            route = $0; sub(/.* on the /, "", route); sub(/ route.*/, "", route); gsub(/ /, "-", route)
            at = $0; sub(/^\[[A-Z_]*\]\[/, "", at); sub(/\].*/, "", at); sub(/.*T/, "", at); sub(/\+.*/, "", at)
        }
        END { if (route == "") print "none"; else printf "%s at %s\n", route, at }' "$1"
}

# One start of the soak road's program, named $1 (its home, log and steps): connected, idle, a listing, quit.
# Prints its figures line; SOAK_UP is yes when it stayed up, else what went wrong.
soak_start() {
    name="$1"
    rm -f "$DIR/soak-over" "$DIR/dev/docs/soak-late.txt"
    cat >"$DIR/$name.steps" <<STEPS
timeout 90
$PASSWORD_STEPS
wait choice.devices $DEVICE_NAME    online
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list docs
timeout 600
$(i=0; while [ "$i" -le $((minutes / 10)) ]; do echo "await $DIR/soak-over"; i=$((i + 1)); done)
timeout 90
gone main.reconnectNotice
open files.list docs
wait files.list soak-late.txt
quit
STEPS
    # The device's log from here: the routes of this start's session (the start before has quit).
    d_start=$(wc -l <"$DIR/daemon.out")
    (
        PROGRAM_BOUND=$((minutes * 60 + 900)) run_program "$name" "$CERTS/root.pem" "$DIR/$name.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    i=0
    while ! grep -Eq "automation: line [0-9]*: files\.list = |automation: FAIL" "$DIR/$name.log" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 1800 ] || fail "$name: no files list within 3 minutes"
        kill -0 "$RUN" 2>/dev/null || fail "$name: the program ended before its files list showed"
        sleep 0.1
    done
    grep -q "automation: FAIL" "$DIR/$name.log" && fail "$name: $(grep "automation: FAIL" "$DIR/$name.log")"
    up_from=$(date +%s)
    # Its session ends from here (the start before ended its session at its quit, before this one connected).
    d_from=$(wc -l <"$DIR/daemon.out")
    echo "soak: connected"
    # Idle: the program and the peers left alone for the whole span (only their being alive is looked at).
    while [ $(($(date +%s) - up_from)) -lt $((minutes * 60)) ]; do
        kill -0 "$RUN" 2>/dev/null || break
        sleep 1
    done
    idle_s=$(($(date +%s) - up_from))
    # The device's log up to here (its session ends at the program's quit).
    d_to=$(wc -l <"$DIR/daemon.out")
    sed -n "$((d_start + 1)),${d_to}p" "$DIR/daemon.out" >"$DIR/$name-daemon.out"
    sed -n "$((d_from + 1)),${d_to}p" "$DIR/daemon.out" >"$DIR/$name-daemon-idle.out"
    echo late >"$DIR/dev/docs/soak-late.txt"
    touch "$DIR/soak-over"
    SOAK_RC=0
    wait "$RUN" || SOAK_RC=$?
    RUN=""
    listed=no
    # (The list's rows are lines of their own after the step's.)
    sed -n '/automation: line [0-9]*: files\.list = .*notes\.txt/,/automation: line [0-9]*: quit/p' "$DIR/$name.log" |
        grep -q '^soak-late\.txt ' && listed=answered
    quit_at='automation: line [0-9]+: quit'
    tunnels="$(grep -c "tunnel up: session" "$DIR/$name.log" || true)"
    stops="$(awk -v stop="$quit_at" '$0 ~ stop { exit } /tunnel stopped/ { n++ } END { print n + 0 }' "$DIR/$name.log")"
    pushes="$(awk -v stop="$quit_at" '$0 ~ stop { exit } /exit qv_connect_device_prcs_task/ { n++ } END { print n + 0 }' \
        "$DIR/$name.log")"
    reconnects="$(grep -c "reconnect: " "$DIR/$name.log" || true)"
    # shellcheck disable=SC2046 # three numbers
    set -- $(soak_figures "$DIR/$name.log" "$quit_at")
    p_sessions=$1 p_changes=$2 p_ends=$3
    # shellcheck disable=SC2046 # three numbers
    set -- $(soak_figures "$DIR/$name-daemon.out" "")
    d_sessions=$1 d_changes=$2
    # shellcheck disable=SC2046 # three numbers
    set -- $(soak_figures "$DIR/$name-daemon-idle.out" "")
    d_ends=$3
    p_route="$(soak_last_route "$DIR/$name.log" "$quit_at")"
    d_route="$(soak_last_route "$DIR/$name-daemon.out" "")"
    to_device_n="$(ip netns exec "$INET" nft list counter ip qvnat to_device | sed -n 's/.*packets \([0-9]*\).*/\1/p')"
    to_program_n="$(ip netns exec "$INET" nft list counter ip qvnat to_program | sed -n 's/.*packets \([0-9]*\).*/\1/p')"
    SOAK_UP=yes
    if [ "$idle_s" -lt $((minutes * 60)) ] || [ "$SOAK_RC" -ne 0 ]; then
        SOAK_UP="$name: the program ended with $SOAK_RC after $idle_s s idle"
    elif [ "$tunnels" -ne 1 ] || [ "$stops" -ne 0 ] || [ "$reconnects" -ne 0 ] || [ "$pushes" -ne 0 ] ||
        [ "$p_ends" -ne 0 ] || [ "$d_ends" -ne 0 ] || [ "$listed" != answered ]; then
        SOAK_UP="$name: the session did not stay up"
    elif [ "$to_device" = accept ] && [ "$to_program" = accept ]; then
        # The path open: both sides end on the same kind of route (the direct one when either took it).
        [ "${p_route%% *}" = "${d_route%% *}" ] || SOAK_UP="$name: the two sides ended on different routes"
    elif [ "$p_changes" -ne 0 ] || [ "$d_changes" -ne 0 ]; then
        SOAK_UP="$name: the session changed its route"
    elif ! grep -q "tunnel up: session [0-9]*, mode 1," "$DIR/$name.log"; then
        SOAK_UP="$name: the tunnel was not relayed"
    fi
    echo "soak figures: up $([ "$SOAK_UP" = yes ] && echo yes || echo no); idle ${idle_s} s of $((minutes * 60));" \
        "program ended $SOAK_RC;" \
        "program: tunnels $tunnels, tunnel stops $stops, push ends $pushes, reconnect lines $reconnects," \
        "sessions $p_sessions, route changes $p_changes, sessions ended $p_ends;" \
        "device (until the listing): sessions $d_sessions, route changes $d_changes, sessions ended while idle $d_ends;" \
        "direct packets so far: ${to_device_n:-?} to the device ($([ "$to_device" = drop ] && echo dropped || echo let through))," \
        "${to_program_n:-?} to the program ($([ "$to_program" = drop ] && echo dropped || echo let through));" \
        "servers saw the program at ${seen_at:-?}; listing $listed;" \
        "last routes: program ${p_route:-none}, device ${d_route:-none}; device's hellos ${QV_SOAK_PEER:-library}"
    [ "$SOAK_UP" = yes ] || soak_causes "$DIR/$name.log" "$quit_at" "$DIR/$name-daemon.out"
    check_secrets "$DIR/$name.log"
}

# What a start that did not stay up left in the logs, a "soak cause:" line each (time and words): the
# program's session routes, ends and silences (a time-out with the keep-alives each side sent and heard), its
# tunnel's stops, failed posts and reconnects up to its quit ($2), the same of the device's sessions ($3), and
# the relay's word on a client that moved or a stranger using a session's number.
soak_causes() {
    pattern='p2p: session [0-9]+(:| timed out| ended| on the)|tunnel stopped|reconnect: |qv net post error'
    # "[TAG][time][file:line][function][LEVEL] words" as "time words".
    plain='s/^\[[A-Z_]*\]\[\([^]]*\)\]\[[^]]*\]\[[^]]*\]\[[A-Z]*\] /\1 /'
    awk -v stop="$2" '$0 ~ stop { exit } { print }' "$1" | grep -E "$pattern" | head -n 8 | sed "$plain" |
        sed 's/^/soak cause: program: /'
    grep -E 'p2p: session [0-9]+(:| timed out| ended| on the)' "$3" | head -n 8 | sed "$plain" | sed 's/^/soak cause: device: /'
    grep -E '"relay-(stranger|client-moved)"' "$DIR/servers.jsonl" | sed 's/^/soak cause: relay: /' || true
}

# The relay's totals for every session it carried (written as the servers stop), a "soak relay:" line each.
soak_relay_totals() {
    [ -n "$SERVERS_PID" ] || return 0
    kill "$SERVERS_PID" 2>/dev/null || true
    wait "$SERVERS_PID" 2>/dev/null || true
    SERVERS_PID=""
    grep '"relay-totals"' "$DIR/servers.jsonl" | sed 's/^/soak relay: /' || true
}

road_soak() {
    minutes="${QV_SOAK_MINUTES:-5}"
    # QV_SOAK_STARTS=N starts the program N times in turn, each fresh (a home of its own), against the same
    # device daemon and servers, as a user starts it again while the device stays up.
    starts="${QV_SOAK_STARTS:-1}"
    # QV_SOAK_BLOCK=to-device lets the device's packets reach the program straight (the device's own filter
    # still drops the program's), to-program the program's reach the device (its filter lets them in) while
    # the device's are dropped: a path that carries one way only. open lets both through: the session may
    # move to the direct path (both sides must then end on it), and stays up.
    to_program=drop
    to_device=drop
    case "${QV_SOAK_BLOCK:-both}" in
    both) ;;
    to-device) to_program=accept ;;
    to-program) to_device=accept ;;
    open) to_program=accept to_device=accept ;;
    *) fail "soak: QV_SOAK_BLOCK is both, to-device, to-program or open" ;;
    esac
    remote_peers
    if [ "$to_device" = accept ]; then
        ip netns exec "$NS" nft insert rule inet qvdevice input ip saddr 198.51.100.2 accept ||
            fail "soak: the device's filter for the program"
    fi
    ip netns exec "$INET" nft -f - <<NFT || fail "soak: the direct path's block"
table ip qvnat {
  counter to_device { }
  counter to_program { }
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip saddr 198.51.100.2 ip daddr 203.0.113.2 counter name to_device $to_device
    ip saddr 203.0.113.2 ip daddr 198.51.100.2 counter name to_program $to_program
  }
}
NFT
    seen_at=198.51.100.2
    case "${QV_SOAK_SEEN:-routed}" in
    routed) ;;
    loopback)
        # The servers see the program at 127.0.0.2, from a port drawn afresh for each server (a symmetric
        # NAT) beside the device's own main port: the device's hellos toward the program, and the ports it
        # guesses from them, lead to its own loopback, some to its own socket.
        dport="$(awk '/^ready / { print $2; exit }' "$DIR/daemon.out")"
        [ -n "$dport" ] || fail "soak: the device's port is not in its ready line"
        lo=$((dport > 1100 ? dport - 60 : 1040))
        seen_at="127.0.0.2 ports $lo-$((lo + 120)) (the device's $dport)"
        ip netns exec "$INET" nft -f - <<NFT || fail "soak: the servers' loopback view of the program"
table ip qvseen {
  chain in {
    type nat hook input priority 100;
    ip saddr 198.51.100.2 meta l4proto udp snat to 127.0.0.2:$lo-$((lo + 120)) random
  }
  chain out {
    type nat hook output priority -100;
  }
}
NFT
        ;;
    *) fail "soak: QV_SOAK_SEEN is routed or loopback" ;;
    esac
    k=1
    failed=""
    while [ "$k" -le "$starts" ]; do
        soak_start "soak$k"
        [ "$SOAK_UP" = yes ] || failed="${failed:-$SOAK_UP}"
        k=$((k + 1))
    done
    # A drop's count of what the relay handed on each way (the servers' last word).
    [ -z "$failed" ] || soak_relay_totals
    [ -z "$failed" ] || fail "$failed"
    echo "soak road: $starts start(s), each up ${minutes} min through the relay with the direct path blocked;" \
        "the listing answered"
}
