# The gone road (a measurement, label slow): a folder of 1,000 files of 64 KiB moves on a 2 MB/s LAN link,
# once up and once down, each through the open panel or the file list and with no click after. Once 100 files
# arrived, the device's namespace answers every TCP packet with a reset for 60 s (a device that refuses every
# connection), then lets it through again. Sourced by tessera-e2e.sh on the gone road (it uses that script's
# DIR, NS, CLIENT_IF, DEVICE_IF, CERTS, PASSWORD_STEPS, LAN_ROW, DEVICE_NAME, TESSERA, run_program, check_secrets
# and fail).
# Checked: the row waits for the device, never red or "switched on"; the connection attempts the device's
# namespace counts in the 60 s stay few (the transfer's tries after 2, 5, 10, 18, 31 and 51 s and the push
# channel's reconnect every 10 s: at most 15, where one try every 2 s with each file of the batch would be
# hundreds); each try is one error line in the log, its reason in words, echoed by no layer at the error level;
# the log's pauses between tries grow; once the device answers, the next try moves the rest and all
# 1,000 files are byte-identical. Printed: the attempts in each 5 s and the program's CPU and context
# switches over a minute idle before and over the minute the device refuses (utime + stime, 10 ms ticks; the
# switches and ticks of each thread that switched).
road_gone() {
    # 2 MB/s each way: the folder moves for half a minute, so the device refuses part-way.
    tc qdisc add dev "$CLIENT_IF" root tbf rate 16mbit burst 32kbit latency 500ms &&
        ip netns exec "$NS" tc qdisc add dev "$DEVICE_IF" root tbf rate 16mbit burst 32kbit latency 500ms ||
        fail "gone: the link cannot be slowed"
    gone_way up
    gone_way down
}

# SYNs to the device (new connections), counted by nftables in its namespace; `gone_refuse` adds the reset.
gone_counter() {
    ip netns exec "$NS" nft delete table inet qvgone 2>/dev/null || true
    ip netns exec "$NS" nft add table inet qvgone &&
        ip netns exec "$NS" nft add chain inet qvgone in '{ type filter hook input priority 0; }' &&
        ip netns exec "$NS" nft add rule inet qvgone in tcp flags '&' '(syn|ack)' == syn counter ||
        fail "gone: nftables refused the counter"
}
gone_syns() {
    ip netns exec "$NS" nft list chain inet qvgone in | sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | head -n 1
}
gone_refuse() {
    ip netns exec "$NS" nft add rule inet qvgone in tcp flags '&' '(syn|ack)' == syn counter reject with tcp reset &&
        ip netns exec "$NS" nft add rule inet qvgone in meta l4proto tcp reject with tcp reset ||
        fail "gone: nftables refused the reset"
}
# The connections refused since gone_refuse (the SYNs its first rule counted).
gone_refused() {
    ip netns exec "$NS" nft list chain inet qvgone in | sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | sed -n 2p
}

# The log's error lines while the device refused ($1; $2 connections refused in $3 s): each try is one, the
# connect's reason in words ("cannot connect to ..."), and nothing echoes it at the error level (no other
# error line in the 20 ms after a reason: the layers it passed). The connections the device's namespace
# refused and the reasons in the log differ by one at most (a try on the window's edge). Prints the count.
gone_errors() {
    python3 - "$@" <<'EOF'
import datetime, re, sys
path, attempts, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
lines = []  # (time, is a reason, text) of each error line
for line in open(path, errors="replace"):
    m = re.match(r"\[[A-Z_]+\]\[([^]]+)\]\[[^]]*\]\[[^]]*\]\[ERROR\] (.*)", line)
    if m:
        at = datetime.datetime.fromisoformat(m.group(1)).timestamp()
        lines.append((at, m.group(2).startswith("cannot connect to "), line.strip()))
reasons = [at for at, reason, _ in lines if reason]
echoes = [text for at, reason, text in lines if not reason and any(0 <= at - r <= 0.02 for r in reasons)]
said = f"{len(lines)} error lines ({len(lines) * 60 // max(seconds, 1)} a minute), {len(reasons)} reasons for {attempts} refused"
print(said if not echoes else said + "; echoes: " + " | ".join(echoes[:4]))
sys.exit(1 if echoes or abs(len(reasons) - attempts) > 1 else 0)
EOF
}

# The program's threads into $1: id, context switches, CPU ticks and name, a line each.
gone_threads() {
    for t in /proc/"$program"/task/*; do
        printf '%s %s %s %s\n' "${t##*/}" "$(awk '/ctxt_switches/ {n += $2} END {print n}' "$t/status")" \
            "$(awk '{print $14 + $15}' "$t/stat")" "$(tr ' ' _ <"$t/comm")"
    done >"$1" 2>/dev/null || true
}
# The context switches between two lists of gone_threads, of the threads in both (one that ended takes its
# count along): the sum, then the switches and ticks of each thread name that switched.
gone_switches() {
    awk 'NR == FNR { w[$1] = $2; c[$1] = $3; next }
        ($1 in w) { dw[$4] += $2 - w[$1]; dc[$4] += $3 - c[$1]; all += $2 - w[$1] }
        END { printf "%d switches", all; for (n in dw) if (dw[n] > 0) printf ", %s %d/%d", n, dw[n], dc[n] }' "$1" "$2"
}

# One direction ($1: up or down): the folder, the run, the minute idle, the minute refused, the end.
gone_way() {
    way="$1"
    src="$DIR/gone-$way-src/many"
    mkdir -m 0700 -p "$src"
    for i in $(seq 1 1000); do head -c 65536 /dev/urandom >"$src/f$i.bin"; done
    if [ "$way" = up ]; then
        list=uploadList
        start="click main.upload
wait main.openPanel
fill fileNameEdit $DIR/gone-$way-src
click openPanel.accept
fill fileNameEdit many
click openPanel.accept
wait selectPath.ok
click selectPath.ok
click main.uploadingBtn"
        landed_in="$DIR/dev"
    else
        rm -rf "$DIR/dev/many"
        cp -r "$src" "$DIR/dev/many"
        list=downloadList
        start="wait files.list many
hover files.list many
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn"
        landed_in="$DIR/gone-$way"
    fi
    cat >"$DIR/gone-$way.steps" <<EOF
timeout 600
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list
await $DIR/gone-$way-idle
$start
wait transfers.$list many
await $DIR/gone-$way-refused
wait transfers.$list Waiting for the device…
shot transfers.$list $DIR/gone-$way-waiting.png
lacks transfers.$list switched on
await $DIR/gone-$way-answers
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList many
quit
EOF
    gone_counter
    (
        PROGRAM_BOUND=900 run_program "gone-$way" "$CERTS/root.pem" "$DIR/gone-$way.steps"
        exit "$RUN_RC"
    ) &
    RUN=$!
    i=0
    until program="$(pgrep -n -f "^$TESSERA")" && grep -q "automation: line [0-9]*: files.list = " \
        "$DIR/gone-$way.log" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 3000 ] || fail "gone $way: no file list in 300 s"
        kill -0 "$RUN" 2>/dev/null || fail "gone $way: the program ended before its file list"
        sleep 0.1
    done
    cpu() { awk '{print $14 + $15}' "/proc/$program/stat"; }
    sleep 5
    c0=$(cpu)
    gone_threads "$DIR/gone-threads-0"
    t0=$(date +%s)
    while [ $(($(date +%s) - t0)) -lt 60 ]; do sleep 1; done
    gone_threads "$DIR/gone-threads-1"
    idle="$(($(cpu) - c0)) ticks in 60 s; $(gone_switches "$DIR/gone-threads-0" "$DIR/gone-threads-1")"
    touch "$DIR/gone-$way-idle"
    landed() { find "$landed_in" -path '*many/*' -name 'f*.bin' -type f 2>/dev/null | wc -l; }
    i=0
    while [ "$(landed)" -lt 100 ]; do
        i=$((i + 1))
        [ "$i" -lt 3000 ] || fail "gone $way: 100 files did not arrive in 300 s"
        kill -0 "$RUN" 2>/dev/null || fail "gone $way: the program ended before 100 files arrived"
        sleep 0.1
    done
    at_refusal="$(landed)"
    from_line=$(($(wc -l <"$DIR/gone-$way.log") + 1))
    gone_refuse
    s0=$(gone_syns)
    c0=$(cpu)
    gone_threads "$DIR/gone-threads-0"
    t0=$(date +%s)
    touch "$DIR/gone-$way-refused"
    each=""
    prev=$s0
    while [ $(($(date +%s) - t0)) -lt 60 ]; do
        sleep 5
        now=$(gone_syns)
        each="$each $((now - prev))"
        prev=$now
    done
    attempts=$(($(gone_syns) - s0))
    tries=$(gone_refused)
    sed -n "$from_line,\$p" "$DIR/gone-$way.log" >"$DIR/gone-$way-refused.log"
    gone_threads "$DIR/gone-threads-1"
    refused="$(($(cpu) - c0)) ticks in $(($(date +%s) - t0)) s; $(gone_switches "$DIR/gone-threads-0" "$DIR/gone-threads-1")"
    gone_counter
    touch "$DIR/gone-$way-answers"
    answered=$(date +%s)
    GONE_RC=0
    wait "$RUN" || GONE_RC=$?
    RUN=""
    grep -q "automation: FAIL" "$DIR/gone-$way.log" && fail "gone $way: $(grep "automation: FAIL" "$DIR/gone-$way.log")"
    [ "$GONE_RC" -eq 0 ] || fail "gone $way: the program ended with $GONE_RC"
    got="$(find "$landed_in" -type d -name many | head -n 1)"
    [ -n "$got" ] && diff -r "$src" "$got" >/dev/null || fail "gone $way: the folder that arrived differs"
    [ "$attempts" -le 15 ] ||
        fail "gone $way: $attempts connection attempts in the minute the device refused (each 5 s:$each)"
    pauses="$(sed -n 's/.*waits for the device.*tries again in \([0-9]*\) ms.*/\1/p' "$DIR/gone-$way.log" | tr '\n' ' ')"
    python3 - "$pauses" <<'EOF' || fail "gone $way: the pauses between tries did not grow: $pauses"
import sys
p = [int(x) for x in sys.argv[1].split()]
waits = [x for x in p if x > 0]  # a try at once after something stayed starts the count over
assert len(waits) >= 5 and waits == sorted(waits) and waits[-1] >= 13000, p
EOF
    errors="$(gone_errors "$DIR/gone-$way-refused.log" "$tries" 60)" ||
        fail "gone $way: a try said other than one error line: $errors"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/gone-$way-waiting.png" || fail "the gone-$way-waiting picture"
    check_secrets "$DIR/gone-$way.log"
    echo "gone road, $way: refused at $at_refusal files for 60 s: $attempts connection attempts (each 5 s:$each);" \
        "the log's pauses (ms): $pauses; $errors; all 1,000 files identical $(($(date +%s) - answered)) s after it answered;" \
        "the program idle: $idle; while refused: $refused"
}
