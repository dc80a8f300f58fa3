#!/bin/sh
# What the transfer rows say while something goes on, measured through the real program against the emulator
# in the LAN topology, under Xvfb with openbox, the main window made 900 x 600. A measurement: it prints what
# the rows said (read through the automation, one look a second) beside what was on the disk, and fails only
# when a step cannot be done.
#   tessera-figures.sh TESSERA CLOUD_STUB DEVICE_EMULATOR CERT_DIR CASE
# CASE:
#   behind    a folder of 10 small files whose third the device hangs on, a 500 MB download queued after it,
#             on a 2 MB/s link: the folder's row each minute and its first words of waiting for its turn, any
#             retry time shown that is already past, until the large download ends
#   pause     a folder of 200 files of 128 KiB on a 2 MB/s link whose f002.bin and f003.bin the device cuts:
#             once the first is set aside (the second still tried), the row's Pause (QV_FIGURES_ALL=1: Pause
#             all), the device mended (started again without the cuts), the row's Start (Start all): every
#             file compared with the device's (cmp)
#   stall     a 1 GiB download the device stops sending every 300 MiB (each request, until the client's
#             time-out): the row's figure against the partial's size each second, then after Pause all
#   head      a folder of 400 small files whose first two the device hangs on: each second the row's count and
#             bytes and the files on disk, until the 398 others arrived and 20 s more (QV_FIGURES_AFTER_MS)
#   failed    a folder of two subfolders of 20 files of 64 KiB whose 2019/f002.bin, 2020/f002.bin and
#             2020/f003.bin the device cuts: the row once it says the files failed
#   quit      a folder of 100 files of 4 KiB whose last three the device cuts: once the first is set aside,
#             the program quits and starts again with the device still cutting them: the row each second
#             until it ends; the device mended (started again without the cuts), the row's Start: every file
#             compared with the device's (cmp)
#   pausemove a 4 GiB download on a 50 MB/s link paused four times while its bytes move (the row's Pause, 12
#             s, the row's Start, 4 s): the row's figure against the partial's size each second
# QV_FIGURES_SHOTS=DIR: a picture of the window at each look, taken by the program (DIR/CASE-tick-NNN.png).
# QV_FIGURES_KEEP=1 keeps the run's folder (the program's log, the steps, the emulator's output).
# Needs root (network namespaces, tc), Xvfb, openbox and xdotool; else it skips (exit 77) saying why.
set -eu
TESSERA="$1"
STUB="$2"
EMU="$3"
CERTS="$4"
CASE="$5"
SELF="$(readlink -f "$0")"
if [ "${6:-}" != --inside ]; then
    for tool in Xvfb openbox xprop xdotool tc; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps installs it)"; exit 77; }
    done
    if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
        echo "SKIP: the LAN topology needs root (a network namespace, a veth pair and a second namespace)"
        exit 77
    fi
    exec unshare -n "$SELF" "$TESSERA" "$STUB" "$EMU" "$CERTS" "$CASE" --inside
fi

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-figures-XXXXXX")"
NS="qvfig$$"
CLIENT_IF="qvf$$"
DEVICE_IF="qvg$$"
STUB_PID="" EMU_PID="" XVFB_PID="" WM_PID="" PROG_PID=""
cleanup() {
    for p in "$PROG_PID" "$EMU_PID" "$STUB_PID" "$WM_PID" "$XVFB_PID"; do
        [ -z "$p" ] || kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    ip netns del "$NS" 2>/dev/null || true
    if [ -n "${QV_FIGURES_KEEP:-}" ]; then echo "kept: $DIR"; else rm -rf "$DIR"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $1"
    [ ! -f "$DIR/run.log" ] || grep "automation: FAIL" "$DIR/run.log" || true
    exit 1
}
now() { date +%H:%M:%S; }
ms() { echo $(($(date +%s%N) / 1000000)); }

PHONE=13800000000
PASSWORD="lantern-42"
AUTH_CODE="AUTH-E2E-5c1d9"
DEVICE_NAME="Home NAS"

ip link set lo up
ip netns add "$NS"
ip link add "$CLIENT_IF" type veth peer name "$DEVICE_IF" netns "$NS"
ip addr add 192.168.30.2/24 brd + dev "$CLIENT_IF"
ip link set "$CLIENT_IF" up
ip route add default via 192.168.30.1 dev "$CLIENT_IF"
ip -n "$NS" link set lo up
ip -n "$NS" addr add 192.168.30.3/24 brd + dev "$DEVICE_IF"
ip -n "$NS" link set "$DEVICE_IF" up
# 2 MB/s each way (the behind and pause cases).
slow_link() {
    tc qdisc add dev "$CLIENT_IF" root tbf rate "${1:-16mbit}" burst 32kbit latency 500ms
    ip netns exec "$NS" tc qdisc add dev "$DEVICE_IF" root tbf rate "${1:-16mbit}" burst 32kbit latency 500ms
}

cat >"$DIR/seed.json" <<EOF
{"account": {"area": "86", "phone": "$PHONE", "password": "$PASSWORD", "userId": "user-1",
             "nickName": "Tester", "userImage": ""},
 "devices": [{"deviceId": "DEV-E2E-1", "deviceType": "tessera", "deviceName": "$DEVICE_NAME",
              "bindCode": "BIND-E2E-1", "authCode": "$AUTH_CODE", "p2pUid": "QVTESTE2E00000000001",
              "online": 1, "bound": true}],
 "share": {"curUseFlow": 1, "maxUseFlow": 2}}
EOF
echo '{}' >"$DIR/cloud-faults.json"
python3 "$STUB" --seed "$DIR/seed.json" --certs "$CERTS" --port 0 --log "$DIR/stub.jsonl" \
    --script "$DIR/cloud-faults.json" --exit-with-parent >"$DIR/stub.out" 2>&1 &
STUB_PID=$!
for _ in $(seq 200); do grep -q listening "$DIR/stub.out" && break; sleep 0.1; done
PORT="$(awk '/^listening/ {print $3}' "$DIR/stub.out")"
[ -n "$PORT" ] || fail "the cloud stub did not start"

mkdir -p "$DIR/dev"
# Starts the emulator with the fault switches "$@"; its output goes on in $DIR/emu.out.
start_emu() {
    ip netns exec "$NS" "$EMU" --root "$DIR/dev" --addr 0.0.0.0 --device-id DEV-E2E-1 --bind-code BIND-E2E-1 \
        --auth-code "$AUTH_CODE" --user "public=100" --user "admin=1" --user "$PHONE=1042" \
        --discovery 192.168.30.255 --lan-ip 192.168.30.3 --name "$DEVICE_NAME" \
        --p2p-uid QVTESTE2E00000000001 "$@" >>"$DIR/emu.out" 2>&1 &
    EMU_PID=$!
    for _ in $(seq 600); do
        [ "$(grep -c serving "$DIR/emu.out" || true)" -gt "${EMU_STARTS:-0}" ] && break
        sleep 0.1
    done
    EMU_STARTS=$((${EMU_STARTS:-0} + 1))
}

# An X server of its own with openbox on it.
mkfifo "$DIR/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1440x900x24 3>"$DIR/display" >"$DIR/xvfb.log" 2>&1 &
XVFB_PID=$!
n="$(head -n 1 "$DIR/display")"
[ -n "$n" ] || fail "Xvfb did not start"
export DISPLAY=":$n"
mkdir -m 0700 -p "$DIR/wm/runtime"
HOME="$DIR/wm" XDG_CONFIG_HOME="$DIR/wm/config" XDG_CACHE_HOME="$DIR/wm/cache" XDG_RUNTIME_DIR="$DIR/wm/runtime" \
    openbox --sm-disable >"$DIR/openbox.log" 2>&1 &
WM_PID=$!
for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done

HOME_DIR="$DIR/home"
[ -z "${QV_FIGURES_SHOTS:-}" ] || mkdir -p "$QV_FIGURES_SHOTS"
# Starts the program on the steps $DIR/run.steps (log: $DIR/run.log).
start_program() {
    mkdir -m 0700 -p "$HOME_DIR/runtime"
    env HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/config" XDG_CACHE_HOME="$HOME_DIR/cache" \
        XDG_DATA_HOME="$HOME_DIR/data" XDG_RUNTIME_DIR="$HOME_DIR/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
        QT_QPA_PLATFORM=xcb QV_VERBOSE=info QV_CLOUD_URL="https://127.0.0.1:$PORT" \
        QV_CLOUD_CA_FILE="$CERTS/root.pem" QV_AUTOMATION="$DIR/run.steps" "$TESSERA" >"$DIR/run.log" 2>&1 &
    PROG_PID=$!
}
# Waits up to $2 s for the text $1 in the program's log.
wait_log() {
    i=0
    until grep -q -- "$1" "$DIR/run.log" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt $(($2 * 10)) ] || fail "not seen in $2 s: $1"
        kill -0 "$PROG_PID" 2>/dev/null || fail "the program ended, waiting for: $1"
        sleep 0.1
    done
}
# Makes the main window 900 x 600 once the file list shows (every visible window of the program: the main
# window is the only one then).
size_window() {
    wait_log "automation: line [0-9]*: files.list" 120
    sleep 1
    for w in $(xdotool search --onlyvisible --pid "$PROG_PID" 2>/dev/null || true); do
        xdotool windowsize "$w" 900 600 2>/dev/null || true
        xdotool windowmove "$w" 40 40 2>/dev/null || true
        MAIN_WINDOW="$w"
    done
    [ -n "${MAIN_WINDOW:-}" ] || echo "no window of the program to size"
}

SIGNIN="timeout 600
wait login.usePassword
click login.usePassword
wait login.phone
fill login.phone $PHONE
fill login.password $PASSWORD
click login.signIn
wait choice.devices $DEVICE_NAME    online    on this network
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list"
pick_down() {
    printf 'wait files.list %s\nhover files.list %s\nclick files.hover.0\n' "$1" "$1"
    printf 'wait settings.download\nclick settings.download\n'
}
# Steps that read the download list once each tick file $DIR/tick.N ($1..$2) appears.
TICKS=0
tick_steps() {
    i="$1"
    while [ "$i" -le "$2" ]; do
        printf 'await %s/tick.%d\nwait transfers.downloadList\n' "$DIR" "$i"
        # With pictures asked for, one of the window at each tick, taken by the program itself.
        [ -z "${QV_FIGURES_SHOTS:-}" ] || printf 'shot transfers.downloadList %s/%s-tick-%03d.png\n' "$QV_FIGURES_SHOTS" "$CASE" "$i"
        i=$((i + 1))
    done
}
# Touches the next tick file and sets ROW to the list's text the program then reported (one line, rows
# joined by " | ").
read_row() {
    TICKS=$((TICKS + 1))
    before="$(grep -c "automation: line [0-9]*: transfers.downloadList = " "$DIR/run.log" || true)"
    touch "$DIR/tick.$TICKS"
    i=0
    while [ "$(grep -c "automation: line [0-9]*: transfers.downloadList = " "$DIR/run.log" || true)" -le "$before" ]; do
        i=$((i + 1))
        [ "$i" -lt 200 ] || { ROW="(no answer)"; return 0; }
        sleep 0.02
    done
    # The report runs over several lines, one a row, up to the closing quote.
    ROW="$(awk -v n=$((before + 1)) '
        /automation: line [0-9]*: transfers.downloadList = / { k++; if (k == n) { on = 1; sub(/.*transfers.downloadList = "/, "") } }
        on { line = line (line == "" ? "" : " | ") $0; if ($0 ~ /"$/) { on = 0 } }
        END { sub(/"$/, "", line); print line }' "$DIR/run.log")"
}
# A retry time in the text $1 that is already past (HH:MM:SS against the clock), or nothing.
past_retry() {
    t="$(printf '%s' "$1" | grep -o 'retry at [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' | head -n 1 | cut -c 10-)"
    [ -n "$t" ] || return 0
    due=$(date -d "$t" +%s)
    at=$(date +%s)
    [ "$due" -ge "$at" ] || echo "PAST by $((at - due)) s"
}
# Once the automation's hover step $1 (1, 2...) is done, clicks the first button (Pause or Start) of the
# list's first row through the X server, as a user does, then lets the steps go on ($DIR/clicked.$1). At this
# window size the button's centre is 109 px from the window's right edge (the table's margin and frame, its
# Actions column of 110 px, 19 px into it) and 143 px below its top (the bars and the column titles, half a
# 48 px row).
row_button() {
    i=0
    until [ "$(grep -c "automation: line [0-9]*: hover transfers.downloadList row" "$DIR/run.log" || true)" -ge "$1" ]; do
        i=$((i + 1))
        [ "$i" -lt 300 ] || fail "no hover $1"
        sleep 0.1
    done
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$MAIN_WINDOW")"
    xdotool mousemove $((X + WIDTH - 109)) $((Y + 143)) click 1
    echo "$(now) clicked the first row's button at $((X + WIDTH - 109)),$((Y + 143))"
    touch "$DIR/clicked.$1"
}
downloads() { find "$HOME_DIR" -path "$HOME_DIR/config" -prune -o -path "$HOME_DIR/cache" -prune -o "$@"; }
# The downloaded folder $1 against the device's: sets got (where it landed), same (the files identical, cmp)
# and differ (the others' names).
compare_folder() {
    got="$(downloads -type d -name "$1" -print | head -n 1)"
    same=0 differ=""
    for f in "$DIR/dev/$1"/*.bin; do
        b="$(basename "$f")"
        if [ -n "$got" ] && cmp -s "$f" "$got/$b"; then same=$((same + 1)); else differ="$differ $b"; fi
    done
}

case "$CASE" in
behind)
    mkdir -p "$DIR/dev/hangfold"
    for i in $(seq 1 10); do head -c $((20000 + i * 100)) /dev/urandom >"$DIR/dev/hangfold/$(printf 'f%03d.bin' "$i")"; done
    truncate -s 500M "$DIR/dev/big.bin"
    slow_link
    start_emu --hang-path /hangfold/f003.bin
    {
        echo "$SIGNIN"
        pick_down hangfold
        pick_down big.bin
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList big.bin"
        tick_steps 1 400
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "automation: line [0-9]*: transfers.downloadList = " 120
    t0=$(date +%s)
    last_min=-1
    retry_seen="" looks=0 past_looks=0
    while :; do
        sleep 1
        read_row; row="$ROW"
        el=$(($(date +%s) - t0))
        looks=$((looks + 1))
        past="$(past_retry "$row")"
        [ -z "$past" ] || { past_looks=$((past_looks + 1)); echo "$(now) +${el}s $past: $row"; }
        if [ $((el / 60)) -ne "$last_min" ]; then
            last_min=$((el / 60))
            echo "$(now) +${el}s: $row"
        fi
        if [ -z "$retry_seen" ] && printf '%s' "$row" | grep -q "retry at"; then
            echo "$(now) +${el}s (look $TICKS): $row"
            retry_seen=1
        fi
        case "$row" in *"Waiting for its turn"*) [ -n "${seen_turn:-}" ] || { seen_turn=1; echo "$(now) +${el}s first turn words: $row"; } ;; esac
        printf '%s' "$row" | grep -q "big.bin" || break
        printf '%s' "$row" | grep -q "big.bin.*\(Paused\|failed\)" && break
        [ "$el" -lt 420 ] || break
    done
    echo "looks: $looks, a retry time already past in $past_looks of them"
    read_row
    echo "$(now) +${el}s after the large download left the list: $ROW"
    sleep 5
    read_row
    echo "$(now) 5 s later: $ROW"
    ;;
pause)
    mkdir -p "$DIR/dev/cutfold"
    for i in $(seq 1 200); do head -c 131072 /dev/urandom >"$DIR/dev/cutfold/$(printf 'f%03d.bin' "$i")"; done
    slow_link
    start_emu --cut-path /cutfold/f002.bin --cut-path /cutfold/f003.bin
    {
        echo "$SIGNIN"
        pick_down cutfold
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList cutfold"
        echo "await $DIR/pause.now"
        if [ -n "${QV_FIGURES_ALL:-}" ]; then
            echo "click allSupposedButton"
        else
            printf 'hover transfers.downloadList cutfold\nawait %s/clicked.1\n' "$DIR"
        fi
        echo "wait transfers.downloadList Paused"
        echo "await $DIR/start.now"
        if [ -n "${QV_FIGURES_ALL:-}" ]; then
            echo "click allStartButton"
        else
            printf 'hover transfers.downloadList cutfold\nawait %s/clicked.2\n' "$DIR"
        fi
        tick_steps 1 300
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "task [0-9]* sets a file aside" 300
    echo "$(now) set aside: $(grep -o "task [0-9]* sets a file aside.*" "$DIR/run.log" | head -n 1)"
    on_disk="$(downloads -type f -name 'f*.bin' -print | wc -l)"
    echo "$(now) files on disk at the set-aside: $on_disk of 200"
    touch "$DIR/pause.now"
    [ -n "${QV_FIGURES_ALL:-}" ] || row_button 1
    wait_log "transfers.downloadList = .*Paused" 60
    echo "$(now) paused: $(grep -o 'transfers.downloadList = .*Paused.*' "$DIR/run.log" | tail -n 1)"
    # Mended: the same device started again without the cut.
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    start_emu
    echo "$(now) the device answers again, without the cut"
    sleep 3
    touch "$DIR/start.now"
    if [ -n "${QV_FIGURES_ALL:-}" ]; then wait_log "click allStartButton" 30; else row_button 2; fi
    t0=$(date +%s)
    while :; do
        sleep 1
        read_row; row="$ROW"
        el=$(($(date +%s) - t0))
        [ $((el % 15)) -ne 1 ] || echo "$(now) +${el}s: $row"
        case "$row" in "" | *"No download"* | *"no download"*) break ;; esac
        printf '%s' "$row" | grep -q "cutfold" || break
        printf '%s' "$row" | grep -q "failed" && { echo "$(now) +${el}s: $row"; break; }
        [ "$el" -lt 300 ] || break
    done
    echo "$(now) +${el}s the list: $row"
    compare_folder cutfold
    echo "after one Start${QV_FIGURES_ALL:+ all}: $same of 200 files identical (cmp) in $got; not:${differ:- none}"
    echo "the device's requests for f002.bin: $(grep -c "cutfold/f002.bin" "$DIR/emu.out" || true) lines"
    ;;
quit)
    mkdir -p "$DIR/dev/quitfold"
    for i in $(seq 1 100); do head -c 4096 /dev/urandom >"$DIR/dev/quitfold/$(printf 'f%03d.bin' "$i")"; done
    start_emu --cut-path /quitfold/f098.bin --cut-path /quitfold/f099.bin --cut-path /quitfold/f100.bin
    {
        echo "$SIGNIN"
        pick_down quitfold
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList quitfold"
        echo "await $DIR/quit.now"
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    wait_log "task [0-9]* sets a file aside" 300
    echo "$(now) set aside: $(grep -o "task [0-9]* sets a file aside.*" "$DIR/run.log" | head -n 1)"
    echo "$(now) files on disk at the set-aside: $(downloads -type f -name 'f*.bin' -print | wc -l) of 100"
    touch "$DIR/quit.now"
    rc=0
    wait "$PROG_PID" || rc=$?
    echo "$(now) the program quit with $rc"
    # Started again, the device still cutting the three.
    rm -f "$DIR"/tick.*
    {
        echo "$SIGNIN"
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList quitfold"
        tick_steps 1 300
        echo "await $DIR/start.now"
        printf 'hover transfers.downloadList quitfold\nawait %s/clicked.1\n' "$DIR"
        tick_steps 301 600
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "transfers.downloadList = .*quitfold" 120
    t0=$(date +%s) last=""
    while :; do
        sleep 1
        read_row; row="$ROW"
        el=$(($(date +%s) - t0))
        [ "$row" = "$last" ] || echo "$(now) +${el}s: $row"
        last="$row"
        printf '%s' "$row" | grep -q "quitfold" || break
        printf '%s' "$row" | grep -q "failed" && break
        [ "$el" -lt 240 ] || break
    done
    echo "the folder's row after the restart, the device still cutting: $row"
    echo "files on disk: $(downloads -type f -name 'f*.bin' -print | wc -l) of 100"
    # The steps' remaining looks of this part, then the device mended: started again without the cut.
    while [ "$TICKS" -lt 300 ]; do read_row; done
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    start_emu
    echo "$(now) the device answers again, without the cut"
    sleep 3
    touch "$DIR/start.now"
    row_button 1
    t0=$(date +%s)
    while :; do
        sleep 1
        read_row; row="$ROW"
        el=$(($(date +%s) - t0))
        [ "$row" = "$last" ] || echo "$(now) +${el}s: $row"
        last="$row"
        case "$row" in "" | *"No download"* | *"no download"*) break ;; esac
        printf '%s' "$row" | grep -q "quitfold" || break
        printf '%s' "$row" | grep -q "failed" && break
        [ "$el" -lt 240 ] || break
    done
    compare_folder quitfold
    echo "after one Start: $same of 100 files identical (cmp) in $got; not:${differ:- none}"
    for b in f098.bin f099.bin f100.bin; do
        echo "the device's requests for $b: $(grep -c "quitfold/$b" "$DIR/emu.out" || true) lines"
    done
    ;;
stall)
    truncate -s 1G "$DIR/dev/film.bin"
    start_emu --download-hold-after 314572800
    {
        echo "$SIGNIN"
        pick_down film.bin
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList film.bin"
        tick_steps 1 30
        echo "click allSupposedButton"
        tick_steps 31 60
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "transfers.downloadList = .*film.bin" 120
    t0=$(ms)
    for k in $(seq 1 60); do
        [ "$k" -ne 31 ] || echo "$(now) Pause all"
        read_row
        el=$(($(ms) - t0))
        files="$(downloads -type f -name '*film.bin*' -printf '%f %s B (%k KiB held) ' 2>/dev/null)"
        echo "$(now) +$((el / 1000)).$((el % 1000 / 100))s on disk: $files| row: $ROW"
        sleep 1
    done
    grep "ended with .* on the road\|judgeTry\|waitForDevice\|paus" "$DIR/run.log" | cut -c 1-260 | tail -n 12
    ;;
head)
    mkdir -p "$DIR/dev/headfold"
    for i in $(seq 1 400); do head -c $((1024 + i * 7)) /dev/urandom >"$DIR/dev/headfold/$(printf 'f%03d.bin' "$i")"; done
    start_emu --hang-path /headfold/f001.bin --hang-path /headfold/f002.bin
    {
        echo "$SIGNIN"
        pick_down headfold
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList headfold"
        tick_steps 1 600
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "transfers.downloadList = .*headfold" 120
    t0=$(ms)
    all_ms=""
    last_n=-1
    while :; do
        read_row; row="$ROW"
        el=$(($(ms) - t0))
        got="$(downloads -type d -name headfold -print | head -n 1)"
        n=0
        bytes=0
        if [ -n "$got" ]; then
            n="$(find "$got" -maxdepth 1 -type f -name 'f*.bin' | wc -l)"
            bytes="$(find "$got" -maxdepth 1 -type f -name 'f*.bin' -printf '%s\n' | awk '{s += $1} END {print s + 0}')"
        fi
        words="$(printf '%s' "$ROW" | sed 's/retry at [0-9:]*/retry at T/')"
        if [ "$n" != "$last_n" ] || [ "$words" != "${last_words:-}" ] || [ $((el / 1000 % 10)) -eq 0 ]; then
            echo "$(now) +$((el / 1000)).$((el % 1000 / 100))s on disk $n files $bytes B; row: $row"
        fi
        last_n=$n
        last_words="$words"
        if [ -z "$all_ms" ] && [ "$n" -ge 398 ]; then
            all_ms=$el
            echo "$(now) the 398 good files on disk $all_ms ms after the row showed"
        fi
        [ -z "$all_ms" ] || [ $((el - all_ms)) -lt "${QV_FIGURES_AFTER_MS:-20000}" ] || break
        [ "$el" -lt 400000 ] || break
        sleep 1
    done
    ;;
failed)
    mkdir -p "$DIR/dev/photos/2019" "$DIR/dev/photos/2020"
    for y in 2019 2020; do
        for i in $(seq 1 20); do head -c 65536 /dev/urandom >"$DIR/dev/photos/$y/$(printf 'f%03d.bin' "$i")"; done
    done
    start_emu --cut-path /photos/2019/f002.bin --cut-path /photos/2020/f002.bin --cut-path /photos/2020/f003.bin
    {
        echo "$SIGNIN"
        pick_down photos
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList photos"
        tick_steps 1 200
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "automation: line [0-9]*: transfers.downloadList = " 120
    t0=$(date +%s)
    while :; do
        sleep 1
        read_row
        el=$(($(date +%s) - t0))
        case "$ROW" in *failed*) echo "$(now) +${el}s: $ROW (picture $CASE-tick-$(printf %03d "$TICKS").png)"; break ;; esac
        [ $((el % 10)) -ne 0 ] || echo "$(now) +${el}s: $ROW"
        [ "$el" -lt 400 ] || break
    done
    sleep 1
    read_row
    echo "$(now) then: $ROW"
    ;;
pausemove)
    truncate -s 4G "$DIR/dev/film.bin"
    slow_link 400mbit
    start_emu
    {
        echo "$SIGNIN"
        pick_down film.bin
        echo "click main.downloadingBtn"
        echo "wait transfers.downloadList film.bin"
        for r in 0 1 2 3; do
            tick_steps $((r * 16 + 1)) $((r * 16 + 4))
            printf 'hover transfers.downloadList film.bin\nawait %s/clicked.%d\n' "$DIR" $((r * 2 + 1))
            tick_steps $((r * 16 + 5)) $((r * 16 + 16))
            printf 'hover transfers.downloadList film.bin\nawait %s/clicked.%d\n' "$DIR" $((r * 2 + 2))
        done
        echo "quit"
    } >"$DIR/run.steps"
    start_program
    size_window
    wait_log "automation: line [0-9]*: transfers.downloadList = " 120
    t0=$(ms)
    for r in 0 1 2 3; do
        for k in $(seq 1 16); do
            read_row
            el=$(($(ms) - t0))
            files="$(downloads -type f -name '*film.bin*' -size +1M -printf '%f %s B ' 2>/dev/null)"
            echo "$(now) +$((el / 1000)).$((el % 1000 / 100))s on disk: $files| row: $ROW"
            [ "$k" -ne 4 ] || { row_button $((r * 2 + 1)); echo "$(now) Pause ($((r + 1)))"; }
            sleep 1
        done
        row_button $((r * 2 + 2))
        echo "$(now) Start"
    done
    ;;
*) fail "case: behind, pause, stall, head, failed or pausemove" ;;
esac
echo "quitting"
kill "$PROG_PID" 2>/dev/null || true
