#!/bin/sh
# The program from sign-in to quit, under Xvfb, in network namespaces of its own (the LAN topology): the
# program on 192.168.30.2 with the cloud stub on its loopback, the device emulator on 192.168.30.3 in a
# second namespace: on the LAN road with LAN discovery; on the tunnel road without it, beside the P2P test
# servers and the device daemon in tunnel mode, and with discovery's client port (UDP 27213) held by another
# program, which leaves the program without LAN discovery and nothing else. A step file (QV_AUTOMATION)
# drives the windows:
#  1. the login window signs in with the seed's phone and password; the device choice lists the bound device
#     (LAN road: as found on the local network) and connects with automatic login (LAN road: over the LAN;
#     tunnel road: through the tunnel, on the local mapped port); the main window shows the device's
#     name and the files tab listing the served tree; the hidden space's tab sets a first password, leads to
#     the lock view, unlocks into its browser and locks again; the share entry switches to its tab (the search field goes) and back, the
#     account pop-over shows the disk usage, and its log-out returns to the login window; quit, and the program ends within its bounded shutdown. Screenshots of the device choice and
#     the main window are not one colour; no password, token, signature, auth code, bind code or P2P UID is in
#     its output. This run has every Qt debug category on (QT_LOGGING_RULES), and ends with 0 all the same.
#     Every file it left in its home is 0600, every folder 0700.
#  2. (LAN road) with another root named for the cloud (QV_CLOUD_CA_FILE), the sign-in ends with a message in
#     the login window and no request reaches the stub.
#  3. (LAN road) the file browser: a folder opened by a double click, a new folder named and then renamed in
#     it, a name searched; the device's disk holds the folder under its new name only.
#  4. (LAN road) a folder of photos (JPEG, PNG, GIF) on the device: its thumbnails arrive in the cache, a
#     photo opens in the viewer, the arrow key turns to the next ones, the last is saved into Downloads (the
#     device's bytes) and deleted (gone from the device); no stream token in the output.
#  5. (LAN road) file actions: copy and move through the picker, opening a file and a folder, the served
#     disk checked (tessera-e2e-actions.sh); then the hidden space on a device that lists its entries with
#     bucket 0: a file moved in while the space is locked (its password asked there), downloaded and moved
#     out, disk and bytes checked (tessera-e2e-hidden.sh);
#     then the recycle bin: files deleted into it, one restored into its open folder, the bin emptied with
#     one message at a time and its words, the disk checked (tessera-e2e-recycle.sh); then a copy onto a taken name on a device that refuses it (the report names it) and a move on one that
#     replaces (done), the disk checked (tessera-e2e-replace.sh).
#  6. (LAN road) on a slowed link, a file chosen in the open panel goes up through the queue and a device file
#     comes down; each shows in the uploading or downloading tab while it moves, that tab then says it is
#     empty, and the finished tab lists both; the bytes on the device and in the download folder are
#     compared. A share link is made from the file list and shows in the share tab; the device saw one
#     creation, and neither the link nor its password is in the output. Then Ctrl+Q during a longer download
#     asks whether to quit; Quit ends the program, leaving the partial file, and the next start on the same
#     HOME resumes the download to the device's bytes. A download the device holds after its first block
#     while the finished tab is opened, then lets go, appears in that open tab without a refresh. SIGTERM
#     during a held download quits without a question, with 0, and the next start finishes it
#     (tessera-e2e-sigterm.sh).
#  9. (LAN road) a download onto a name the download folder already holds stops on the clash with Start
#     offered while the next download goes on; Start saves it as "name(1).ext" (tessera-e2e-name-exists.sh).
# 10. (LAN road) a file and a folder uploaded while the root list is on screen show as their rows without a
#     refresh, and lie on the device's disk; with the device's link set down, opening a folder shows the
#     failed state in words with "Try again", which fills the folder once the link is back
#     (tessera-e2e-fresh.sh).
# 11. (LAN road) Remember me without a keyring: the question, and the file it leads to holds the refresh
#     token alone; an account list that does not answer: the device found on this network at once, the
#     list's absence said after a wait shorter than the request's, Try again; Ctrl+Q quits from there.
# 12. (LAN road) the remembered sign-in with the cloud's token request silent: Cancel while it waits leads to
#     the QR code; once the request gives up the window says the service was not reached, and Try again signs
#     in; a refused token reads as an expired sign-in (tessera-e2e-remembered.sh).
#  7. (QR road, LAN topology, a TLS broker beside the cloud stub) the login window shows a QR code; the test
#     reads it off the window's picture with zbarimg and gives its auth id to the scripted phone
#     (testbed/messaging/scripted_phone.py), which signs in at the cloud and sends its token over the broker;
#     the window signs in with it, the device choice connects and the main window shows the device.
#  8. (movie road, LAN topology, the emulator's web server on port 80) after the sign-in, a double click on a
#     movie in the file list opens the player: a picture of the movie's colour is shown, it plays to its end
#     (the end view), the emulator served it by range requests, and the player's window is closed; opened
#     again it shows the movie in a window on the screen, closed by Esc, and once more, closed by Ctrl+W.
# 13. (stall road, LAN topology) the device's process stopped for 30 s during a download and an upload: the
#     rows wait for the device, and both go on by themselves once it answers (tessera-e2e-stall.sh).
# 17. (lost road, LAN topology) the device's process killed during a download and an upload, then started
#     again: the main window's bar says within 20 s that the device is not connected, goes within seconds
#     of its return, and both transfers go on by themselves (tessera-e2e-lost.sh).
# 14. (gone road, LAN topology; a measurement) a 1,000-file folder up and down while the device refuses every
#     connection for a minute: few attempts, growing pauses, every file once it answers (tessera-e2e-gone.sh).
# 15. (setaside road, LAN topology) folders down and up, each with a single file behind it, the device cutting
#     or hanging on one file of each on every request: that file is set aside, named, and the rest arrives
#     within a minute and a half; then folders whose last two files it cuts or hangs on: both are set aside
#     (tessera-e2e-setaside.sh).
# 16. (fatstick road, LAN topology) a folder down into a download folder on an exFAT stick through FUSE: every
#     file whole under its name, no side file left; then a large file onto a stick gone mid-file: the row says
#     the disk is gone, also after a new start, and Start goes on from the partial (tessera-e2e-fatstick.sh).
# 18. (quithang road, LAN topology) Quit 10 s into a hang of the download folder's disk: the program gives up
#     its ports and ends without a crash, a program started at once finds the device on the LAN, and the
#     download goes on from its partial at the next start (tessera-e2e-quithang.sh).
#   tessera-e2e.sh TESSERA GALLERY CLOUD_STUB DEVICE_EMULATOR CERT_DIR lan|stall|lost|gone|setaside|fatstick|quithang|qr|movie
#   tessera-e2e.sh TESSERA GALLERY CLOUD_STUB DEVICE_EMULATOR CERT_DIR tunnel|remote|relay|outage|kills|silent|expiry|soak P2P_SERVERS DEVICE_DAEMON
# 12. (remote, relay, outage, kills, silent, expiry and soak roads) the device off the user's network, reached only through the P2P
#     servers' relay; see tessera-e2e-remote.sh.
# QV_E2E_KEEP=1 keeps the run's folder (logs, step files, pictures) and prints where it is. QV_E2E_BY_HAND=1
# sets up the same peers and runs the program on the caller's display without a step file, for a person
# (scripts/run does that, with QV_E2E_ROOT naming the demo tree).
# Needs root (network namespaces) and xvfb-run (the QR road mosquitto and zbarimg, the movie road ffmpeg);
# else it skips (exit 77) saying why.
set -eu
# The program's information lines on its terminal too: these checks read its steps there.
export QV_VERBOSE="${QV_VERBOSE:-info}"
TESSERA="$1"
GALLERY="$2"
STUB="$3"
EMU="$4"
CERTS="$5"
ROAD="$6"
SERVERS="${7:-}"
DAEMON="${8:-}"
MODE="${9:-}"
SELF="$(readlink -f "$0")"
SRC="$(dirname "$SELF")/../.."
case "$ROAD" in
lan | stall | lost | fatstick | quithang) ;;
setaside | gone)
    for tool in nft tc; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps installs it)"; exit 77; }
    done
    ;;
qr)
    for tool in mosquitto mosquitto_passwd mosquitto_pub mosquitto_sub zbarimg; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps installs it)"; exit 77; }
    done
    ;;
movie)
    command -v ffmpeg >/dev/null 2>&1 || { echo "SKIP: ffmpeg missing (scripts/install-deps installs it)"; exit 77; }
    ;;
tunnel) [ -n "$DAEMON" ] || { echo "the tunnel road needs the P2P servers and the device daemon"; exit 2; } ;;
remote | relay | outage | kills | silent | expiry | soak)
    [ -n "$DAEMON" ] || { echo "the $ROAD road needs the P2P servers and the device daemon"; exit 2; }
    for tool in nft tc; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing (scripts/install-deps installs it)"; exit 77; }
    done
    [ -z "${QV_E2E_BY_HAND:-}" ] || { echo "the $ROAD road runs unattended only"; exit 2; }
    ;;
*) echo "road: lan, stall, lost, gone, setaside, fatstick, quithang, tunnel, remote, relay, outage, kills, silent, expiry, soak, qr or movie"; exit 2 ;;
esac
REMOTE=0
case "$ROAD" in remote | relay | outage | kills | silent | expiry | soak) REMOTE=1 ;; esac

if [ -z "$MODE" ]; then
    if [ -z "${QV_E2E_BY_HAND:-}" ] && ! command -v xvfb-run >/dev/null 2>&1; then
        echo "SKIP: xvfb-run missing (scripts/install-deps installs xvfb)"
        exit 77
    fi
    if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
        if [ "$REMOTE" = 1 ]; then
            echo "SKIP: the $ROAD road needs root (network namespaces, veth pairs, nftables and a router namespace)"
        else
            echo "SKIP: the LAN topology needs root (a network namespace, a veth pair and a second namespace)"
        fi
        exit 77
    fi
    exec unshare -n "$SELF" "$TESSERA" "$GALLERY" "$STUB" "$EMU" "$CERTS" "$ROAD" "$SERVERS" "$DAEMON" --inside
fi

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qv-e2e-XXXXXX")"
NS="qvapp$$"
CLIENT_IF="qva$$"
DEVICE_IF="qvb$$"
STUB_PID=""
EMU_PID=""
SERVERS_PID=""
DAEMON_PID=""
HOLDER_PID=""
BROKER_PID=""
HOST_NS="qvhost$$" # a second computer on the LAN (lan_host)
FAT_MOUNT=""
FAT_LOOP=""
FAILED=""
cleanup() {
    # A command that failed outside fail() ended the road under set -e without a word.
    rc=$?
    [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || [ -n "$FAILED" ] || echo "FAIL: a step ended with $rc (QV_E2E_KEEP=1 keeps $DIR)"
    # Under set -e a failing command here would turn a passed road into a failure: a peer may already be
    # gone (and reaped) between its signal and the continue.
    for p in "$EMU_PID" "$DAEMON_PID" "$SERVERS_PID" "$HOLDER_PID" "$BROKER_PID"; do
        [ -n "$p" ] || continue
        # (A peer a road stopped takes the signal once continued.)
        kill "$p" 2>/dev/null || continue
        kill -CONT "$p" 2>/dev/null || true
    done
    # A program a failed check left running (its timeout passes the signal on).
    if [ -s "$DIR/program.pid" ]; then kill "$(cat "$DIR/program.pid")" 2>/dev/null || true; fi
    if [ -n "$STUB_PID" ]; then kill "$STUB_PID" 2>/dev/null || true; fi
    # A road's own (its disk's fixture, which the wait below would wait for).
    if [ -n "${ROAD_CLEANUP:-}" ]; then "$ROAD_CLEANUP"; fi
    wait 2>/dev/null || true
    ip netns del "$NS" 2>/dev/null || true
    ip netns del "$INET" 2>/dev/null || true
    ip netns del "$HOST_NS" 2>/dev/null || true
    if [ -n "$FAT_MOUNT$FAT_LOOP" ]; then fatstick_unmount; fi
    if [ -n "${QV_E2E_KEEP:-}" ]; then echo "kept: $DIR"; else rm -rf "$DIR"; fi
}
trap cleanup EXIT
. "$(dirname "$SELF")/exit-threads.sh"
# The remote roads' topology and steps (its functions; INET names its router namespace).
. "$(dirname "$SELF")/tessera-e2e-remote.sh"
fail() {
    # The emulator says what it answered (commands, web requests) as it stops: stopped first, it is in its log.
    if [ -n "$EMU_PID" ]; then
        kill "$EMU_PID" 2>/dev/null || true
        kill -CONT "$EMU_PID" 2>/dev/null || true # (stopped by the stall road)
        wait "$EMU_PID" 2>/dev/null || true
        EMU_PID=""
    fi
    for f in "$DIR"/*.log "$DIR"/*.out; do
        [ -e "$f" ] && { echo "---- $f"; tail -n 60 "$f"; }
    done
    FAILED=1
    echo "FAIL: $1"
    exit 1
}

PHONE=13800000000
PASSWORD="lantern-42"
AUTH_CODE="AUTH-E2E-5c1d9"
DEVICE_NAME="Home NAS"
PUBLIC_ID=100
PRIVATE_ID=1042

# The emulator refuses a malformed user.
for bad in "13800000000" "=5" "x=" "x=-1" "x=5z"; do
    rc=0
    "$EMU" --root "$DIR" --addr 127.0.0.1 --user "$bad" >/dev/null 2>&1 || rc=$?
    [ "$rc" -eq 2 ] || fail "the emulator took --user $bad (exit $rc)"
done

# The topology: the LAN (or, on the remote roads, the device behind the servers' router).
if [ "$REMOTE" = 1 ]; then
    remote_topology
else
    ip link set lo up
    ip netns add "$NS" || fail "ip netns add"
    ip link add "$CLIENT_IF" type veth peer name "$DEVICE_IF" netns "$NS"
    ip addr add 192.168.30.2/24 brd + dev "$CLIENT_IF"
    ip link set "$CLIENT_IF" up
    # A default route: without one the program counts as offline (nothing answers on it).
    ip route add default via 192.168.30.1 dev "$CLIENT_IF"
    ip netns exec "$NS" ip link set lo up
    if [ "$ROAD" = setaside ]; then
        # The LAN is a switch in the device's namespace, so that a program run beside the others joins it
        # from a namespace of its own (lan_host): one computer, one copy of the program. The cloud stub
        # answers on the LAN too, for such a program.
        ip -n "$NS" link add qvlan type bridge
        ip -n "$NS" link set "$DEVICE_IF" master qvlan
        ip -n "$NS" addr add 192.168.30.3/24 brd + dev qvlan
        ip -n "$NS" link set qvlan up
        STUB_FLAGS="--host 0.0.0.0"
    else
        ip netns exec "$NS" ip addr add 192.168.30.3/24 brd + dev "$DEVICE_IF"
    fi
    ip netns exec "$NS" ip link set "$DEVICE_IF" up
fi

cat >"$DIR/seed.json" <<EOF
{"account": {"area": "86", "phone": "$PHONE", "password": "$PASSWORD", "userId": "user-1",
             "nickName": "Tester", "userImage": ""},
 "devices": [{"deviceId": "DEV-E2E-1", "deviceType": "tessera", "deviceName": "$DEVICE_NAME",
              "bindCode": "BIND-E2E-1", "authCode": "$AUTH_CODE", "p2pUid": "QVTESTE2E00000000001",
              "online": 1, "bound": true}],
 "share": {"curUseFlow": 1, "maxUseFlow": 2}}
EOF

# Waits up to $2 tenths of a second for the text $3 in the file $1; with a process id $4, no longer than that
# process lives (a server that could not start says why in its output and ends).
wait_for() {
    i=0
    while ! grep -qF -- "$3" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt "$2" ] || return 1
        if [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null; then
            grep -qF -- "$3" "$1" 2>/dev/null
            return
        fi
        sleep 0.1
    done
}

# shellcheck disable=SC2086
python3 "$STUB" --seed "$DIR/seed.json" --certs "$CERTS" --port 0 --log "$DIR/stub.jsonl" \
    --script "$DIR/cloud-faults.json" --exit-with-parent ${STUB_FLAGS:-} >"$DIR/stub.out" 2>&1 &
STUB_PID=$!
wait_for "$DIR/stub.out" 200 "listening" || fail "the cloud stub did not start"
PORT="$(awk '/^listening/ {print $3}' "$DIR/stub.out")"

# QV_E2E_ROOT (by hand only): the folder the device serves instead of a one-file tree.
DEVICE_ROOT="$DIR/dev"
if [ -n "${QV_E2E_BY_HAND:-}" ] && [ -n "${QV_E2E_ROOT:-}" ]; then DEVICE_ROOT="$QV_E2E_ROOT"; fi
mkdir -p "$DIR/dev/docs" "$DIR/dev/photos"
echo notes >"$DIR/dev/docs/notes.txt"
# A folder of photos (the LAN road opens it): a JPEG, a PNG and an animated GIF.
if [ "$ROAD" = lan ]; then
    command -v ffmpeg >/dev/null 2>&1 || fail "ffmpeg missing (scripts/install-deps installs it)"
    ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x960:rate=1 -frames:v 1 "$DIR/dev/photos/a.jpg" &&
        ffmpeg -loglevel error -f lavfi -i smptebars=size=800x600:rate=1 -frames:v 1 "$DIR/dev/photos/b.png" &&
        ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 10 "$DIR/dev/photos/c.gif" ||
        fail "ffmpeg could not make the photos"
fi
if [ "$REMOTE" = 1 ]; then
    : # the remote roads start their peers themselves (tessera-e2e-remote.sh)
elif [ "$ROAD" != tunnel ]; then
    set -- --discovery 192.168.30.255 --lan-ip 192.168.30.3 --name "$DEVICE_NAME" --p2p-uid QVTESTE2E00000000001
    if [ "$ROAD" = movie ]; then
        # Five seconds of one colour (with a tone), streamed by the device's web server on its usual port.
        ffmpeg -loglevel error -f lavfi -i "color=c=0x3070C0:size=320x240:rate=25" \
            -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 5 -c:v libx264 -preset ultrafast \
            -pix_fmt yuv420p -c:a aac -shortest "$DIR/dev/clip.mp4" >"$DIR/ffmpeg.out" 2>&1 ||
            { echo "SKIP: ffmpeg could not make the clip: $(tail -n 3 "$DIR/ffmpeg.out")"; exit 77; }
        set -- "$@" --web-port 80
    fi
    if [ "$ROAD" = setaside ]; then
        . "$(dirname "$SELF")/tessera-e2e-setaside.sh"
        # shellcheck disable=SC2086 # the fault switches, one word each
        set -- "$@" $SETASIDE_FAULTS
    fi
    [ "$ROAD" != fatstick ] || . "$(dirname "$SELF")/tessera-e2e-fatstick.sh"
    [ "$ROAD" != quithang ] || . "$(dirname "$SELF")/tessera-e2e-quithang.sh"
else
    # This road's device gives the user-space record (148) as an object, as other devices do; the account
    # pop-over must still show its figures.
    set -- --user-space-form object
    ip netns exec "$NS" "$SERVERS" >"$DIR/servers.out" 2>&1 &
    SERVERS_PID=$!
    wait_for "$DIR/servers.out" 100 "ready" || fail "the P2P test servers did not start"
    ip netns exec "$NS" "$DAEMON" --uid QVTESTE2E00000000001 --tunnel 1 >"$DIR/daemon.out" 2>&1 &
    DAEMON_PID=$!
    wait_for "$DIR/daemon.out" 300 "ready" || fail "the device daemon did not start"
    # Another program on the client holds discovery's client port (without address reuse) for the whole run.
    python3 -c '
import os, socket, time
parent = os.getppid()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 27213))
print("holding", flush=True)
while os.getppid() == parent:
    time.sleep(0.5)
' >"$DIR/holder.out" 2>&1 &
    HOLDER_PID=$!
    wait_for "$DIR/holder.out" 100 "holding" || fail "UDP 27213 could not be held"
fi
if [ "$REMOTE" = 0 ]; then
    ip netns exec "$NS" "$EMU" --root "$DEVICE_ROOT" --addr 0.0.0.0 --device-id DEV-E2E-1 --bind-code BIND-E2E-1 \
        --auth-code "$AUTH_CODE" --user "public=$PUBLIC_ID" --user "admin=1" --user "$PHONE=$PRIVATE_ID" \
        --hidden-enabled 1 "$@" \
        >"$DIR/emu.out" 2>&1 &
    EMU_PID=$!
    wait_for "$DIR/emu.out" 600 "serving" "$EMU_PID" || fail "the emulator did not start"
fi

# The QR road's broker on the program's loopback: TLS with the test leaf, the library's own login for the
# program, "tester" for the phone.
QR_BROKER=""
BROKER_PORT=18883
if [ "$ROAD" = qr ]; then
    devices_pw="$(sed -n 's/.*QVMSGS_PASSWORD\[\] = "\(.*\)";.*/\1/p' "$SRC/sdk/messaging/qvmsgs_conn.h")"
    [ -n "$devices_pw" ] || fail "the messaging library's broker password was not found"
    mkdir -p "$DIR/broker"
    printf 'user devices\ntopic readwrite qv_tessera/#\ntopic readwrite qvsl/p2p/#\nuser tester\ntopic readwrite #\n' \
        >"$DIR/broker/acl"
    mosquitto_passwd -c -b "$DIR/broker/passwd" devices "$devices_pw" || fail "mosquitto_passwd"
    mosquitto_passwd -b "$DIR/broker/passwd" tester tester || fail "mosquitto_passwd"
    cat >"$DIR/broker/mosquitto.conf" <<EOF
user root
persistence false
log_dest file $DIR/broker.log
log_type all
per_listener_settings false
allow_anonymous false
password_file $DIR/broker/passwd
acl_file $DIR/broker/acl
listener $BROKER_PORT 127.0.0.1
cafile $CERTS/root.pem
certfile $CERTS/server-chain.pem
keyfile $CERTS/server.key
EOF
    mosquitto -c "$DIR/broker/mosquitto.conf" >"$DIR/broker.out" 2>&1 &
    BROKER_PID=$!
    wait_for "$DIR/broker.log" 100 "listen socket on port $BROKER_PORT" || fail "mosquitto did not start"
    QR_BROKER="ssl://127.0.0.1:$BROKER_PORT"
fi

if [ -n "${QV_E2E_BY_HAND:-}" ]; then
    echo "sign in with area code 86, phone $PHONE, password $PASSWORD; quit the program to end"
    mkdir -m 0700 -p "$DIR/hand/runtime"
    rc=0
    env HOME="$DIR/hand" XDG_CONFIG_HOME="$DIR/hand/config" XDG_CACHE_HOME="$DIR/hand/cache" \
        XDG_DATA_HOME="$DIR/hand/data" XDG_RUNTIME_DIR="$DIR/hand/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
        QV_CLOUD_URL="https://127.0.0.1:$PORT" QV_CLOUD_CA_FILE="$CERTS/root.pem" QV_QR_BROKER_URL="$QR_BROKER" \
        "$TESSERA" || rc=$?
    exit "$rc"
fi

# Runs the program once: $1 the run's name (its HOME, and its log's name unless RUN_LOG names another), $2 the
# root to trust, $3 the step file, $4 Qt's logging rules (none when missing). Sets RUN_RC and QUIT_MS (from the
# quit step to the program's end). PROGRAM_BOUND (s, default 150) bounds the whole run against a hang: a road
# that waits out the link's own minute wants more. THREADS_HELD=1: the run ends while threads of its own are
# held (the road checks its end itself), so the threads at the end of main are not looked at.
# QV_E2E_DISPLAY: the display number the search for a free one starts from (roads run side by side start
# theirs apart). RUN_NS: the network namespace it runs in (lan_host's), when not this script's.
run_program() {
    name="$1"
    log="$DIR/${RUN_LOG:-$name}.log"
    mkdir -m 0700 -p "$DIR/$name/runtime"
    START_NS=$(date +%s%N)
    ${RUN_NS:+ip netns exec $RUN_NS} env HOME="$DIR/$name" XDG_CONFIG_HOME="$DIR/$name/config" XDG_CACHE_HOME="$DIR/$name/cache" \
        XDG_DATA_HOME="$DIR/$name/data" XDG_RUNTIME_DIR="$DIR/$name/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: \
        QT_QPA_PLATFORM=xcb QV_CLOUD_URL="https://127.0.0.1:$PORT" QV_CLOUD_CA_FILE="$2" QV_AUTOMATION="$3" \
        QV_QR_BROKER_URL="$QR_BROKER" \
        QT_LOGGING_RULES="${4:-}" \
        timeout "${PROGRAM_BOUND:-150}" xvfb-run -n "${QV_E2E_DISPLAY:-99}" -a -s "-screen 0 1440x900x24" "$TESSERA" >"$log" 2>&1 &
    pid=$!
    echo "$pid" >"$DIR/program.pid"
    i=0
    while ! grep -q "automation: line [0-9]*: quit\|automation: FAIL" "$log" 2>/dev/null; do
        i=$((i + 1))
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    QUIT_NS=$(date +%s%N)
    RUN_RC=0
    wait "$pid" || RUN_RC=$?
    rm -f "$DIR/program.pid"
    END_NS=$(date +%s%N)
    QUIT_MS=$(((END_NS - QUIT_NS) / 1000000))
    echo "$name: ended with $RUN_RC after $(((END_NS - START_NS) / 1000000)) ms, $QUIT_MS ms after the quit step"
    # A program that returned from main: nothing of ours may still run there.
    [ "$RUN_RC" -ne 0 ] || [ -n "${THREADS_HELD:-}" ] || check_exit_threads "$log" "$name"
}

# Fails when the program's output ($1) holds the password, the device's secrets, or a token or signature the
# stub saw; $2... are further secrets of the run.
check_secrets() {
    out="$1"
    shift
    python3 - "$DIR/stub.jsonl" >"$DIR/secrets.txt" <<'EOF'
import json, sys
seen = set()
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") != "request":
        continue
    for key in ("ak", "ssig", "code", "authID"):
        if r["query"].get(key):
            seen.add(r["query"][key])
    body = r.get("body_json") or {}
    if isinstance(body, dict):
        for key in ("refreshToken", "password"):
            if body.get(key):
                seen.add(str(body[key]))
for s in sorted(seen):
    print(s)
EOF
    printf '%s\n' "$PASSWORD" "$AUTH_CODE" BIND-E2E-1 QVTESTE2E00000000001 "$@" >>"$DIR/secrets.txt"
    while IFS= read -r secret; do
        [ -n "$secret" ] || continue
        if grep -qF -- "$secret" "$out"; then fail "a secret is in the program's output: $secret"; fi
    done <"$DIR/secrets.txt"
}

# Signs in with the seed's phone and password.
PASSWORD_STEPS="wait login.usePassword
click login.usePassword
wait login.phone
fill login.phone $PHONE
fill login.password $PASSWORD
click login.signIn"
LAN_ROW="$DEVICE_NAME    online    on this network"

# Makes NAME-down.bin on the device and $DIR/xfer/NAME-up.bin (32 MB each; SIZE), and slows the LAN link to 2 MB/s
# each way, so that both transfers are under way for seconds when the device fails (the stall and lost roads).
updown_files() {
    SIZE=33554432
    head -c "$SIZE" /dev/urandom >"$DIR/dev/$1-down.bin"
    mkdir -m 0700 -p "$DIR/xfer"
    head -c "$SIZE" /dev/urandom >"$DIR/xfer/$1-up.bin"
    tc qdisc add dev "$CLIENT_IF" root tbf rate 16mbit burst 32kbit latency 500ms &&
        ip netns exec "$NS" tc qdisc add dev "$DEVICE_IF" root tbf rate 16mbit burst 32kbit latency 500ms ||
        fail "$1: the link cannot be slowed"
}

# The steps that sign in, connect on the LAN, upload $DIR/xfer/NAME-up.bin (32 MB) and download NAME-down.bin,
# ending once both rows are under way (the stall and lost roads).
updown_steps() {
    cat <<STEPS
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list $1-down.bin
click main.upload
wait main.openPanel
fill fileNameEdit $DIR/xfer/$1-up.bin
click openPanel.accept
wait selectPath.ok
click selectPath.ok
click main.uploadingBtn
wait transfers.uploadList MB/32.0MB
click main.allFileBtn
wait files.list $1-down.bin
hover files.list $1-down.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList $1-down.bin
STEPS
}

# 12. The remote roads: through the servers and their relay (tessera-e2e-remote.sh).
if [ "$REMOTE" = 1 ]; then
    "road_$ROAD"
    echo "PASS"
    exit 0
fi
# 13. The stall road: the device stopped for 30 s mid-transfer on the LAN (tessera-e2e-stall.sh).
if [ "$ROAD" = stall ]; then
    . "$(dirname "$SELF")/tessera-e2e-stall.sh"
    road_stall
    echo "PASS"
    exit 0
fi
# 17. The lost road: the device killed mid-transfer on the LAN, then back (tessera-e2e-lost.sh).
if [ "$ROAD" = lost ]; then
    . "$(dirname "$SELF")/tessera-e2e-lost.sh"
    road_lost
    echo "PASS"
    exit 0
fi
# 14. The gone road: the device refuses every connection for a minute mid-folder (tessera-e2e-gone.sh).
if [ "$ROAD" = gone ]; then
    . "$(dirname "$SELF")/tessera-e2e-gone.sh"
    road_gone
    echo "PASS"
    exit 0
fi
# 15. The setaside road: one file of a folder cut on every request (tessera-e2e-setaside.sh).
if [ "$ROAD" = setaside ]; then
    road_setaside
    echo "PASS"
    exit 0
fi
# 16. The fatstick road: a folder down onto an exFAT stick through FUSE (tessera-e2e-fatstick.sh).
if [ "$ROAD" = fatstick ]; then
    road_fatstick
    echo "PASS"
    exit 0
fi
# 18. The quithang road: Quit while the download folder's disk hangs (tessera-e2e-quithang.sh).
if [ "$ROAD" = quithang ]; then
    road_quithang
    echo "PASS"
    exit 0
fi

# 7. The QR road: the code on the screen, read by the phone.
if [ "$ROAD" = qr ]; then
    cat >"$DIR/qr.steps" <<EOF
timeout 90
wait login.qrImage picture
shot login.qrImage $DIR/qr.png
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list docs
shot main.device $DIR/main.png
quit
EOF
    (
        run_program qr "$CERTS/root.pem" "$DIR/qr.steps" '*.debug=true'
        exit "$RUN_RC"
    ) &
    RUN=$!
    wait_for "$DIR/qr.log" 900 "saved to $DIR/qr.png" || fail "no QR code on the screen"
    url="$(zbarimg --raw -q "$DIR/qr.png")" || fail "zbarimg read no code off the login window"
    case "$url" in
    "https://127.0.0.1:$PORT/sl/a?code="*) ;;
    *) fail "the code does not hold the service's URL: $url" ;;
    esac
    auth_id="$(printf '%s' "$url" | sed -n 's/.*[?&]authID=\([A-Za-z0-9]*\).*/\1/p')"
    [ -n "$auth_id" ] || fail "no auth id in the code's URL"
    python3 "$SRC/testbed/messaging/scripted_phone.py" --cloud "https://127.0.0.1:$PORT" --ca "$CERTS/root.pem" \
        --broker-port "$BROKER_PORT" --auth-id "$auth_id" --area 86 --phone "$PHONE" --password "$PASSWORD" \
        >"$DIR/phone.out" 2>&1 || fail "the phone: $(cat "$DIR/phone.out")"
    QR_RC=0
    wait "$RUN" || QR_RC=$?
    grep -q "automation: FAIL" "$DIR/qr.log" && fail "$(grep "automation: FAIL" "$DIR/qr.log")"
    [ "$QR_RC" -eq 0 ] || fail "the program ended with $QR_RC"
    grep -q "automation: line [0-9]*: quit" "$DIR/qr.log" || fail "the program did not reach the end of its steps"
    grep -qF "main.device = \"$DEVICE_NAME\"" "$DIR/qr.log" || fail "no main window for the device"
    # The window signed in with the phone's token: the only refresh token the stub issued went to it.
    python3 - "$DIR/stub.jsonl" <<'EOF' || fail "the window did not sign in with the phone's token"
import json, sys
issued, used = [], []
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") != "request":
        continue
    body = r.get("body_json") or {}
    if r["path"] == "/OAuth/authorize":
        issued.append(r)
    if r["path"] == "/OAuth/getAccessToken":
        used.append(body.get("refreshToken"))
sys.exit(0 if len(issued) == 1 and len(used) >= 1 and all(u and u.startswith("rt-") for u in used) else 1)
EOF
    grep -q '"event": "qr", "ok": false' "$DIR/stub.jsonl" && fail "the stub refused a QR request's signature"
    token="$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    if r.get("event") == "request" and r["path"] == "/OAuth/getAccessToken":
        print(r["body_json"]["refreshToken"]); break' "$DIR/stub.jsonl")"
    check_secrets "$DIR/qr.log" "$auth_id" "$url" "$(printf '%s' "$token" | base64 -w0)"
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/main.png" || fail "the main window's picture"
    echo "qr road: $(cat "$DIR/phone.out" | tr '\n' ' ')"
    echo "PASS"
    exit 0
fi

# 8. The movie road: the file list opens a movie from the device's web server.
if [ "$ROAD" = movie ]; then
    cat >"$DIR/movie.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $LAN_ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait main.device $DEVICE_NAME
wait files.list clip.mp4
open files.list clip.mp4
wait videoView picture 320 x 240
gone loadingView
shot videoView $DIR/movie.png
wait playOverView
shot playOverView $DIR/ended.png
close playOverView
gone ZRMoviePlayerWindowController
wait main.device $DEVICE_NAME
open files.list clip.mp4
wait videoView picture 320 x 240
gone loadingView
shot videoView $DIR/movie-again.png
key videoView Escape
gone ZRMoviePlayerWindowController
open files.list clip.mp4
wait videoView picture 320 x 240
gone loadingView
shot videoView $DIR/movie-third.png
key videoView Ctrl+W
gone ZRMoviePlayerWindowController
wait main.device $DEVICE_NAME
quit
EOF
    run_program movie "$CERTS/root.pem" "$DIR/movie.steps"
    grep -q "automation: FAIL" "$DIR/movie.log" && fail "$(grep "automation: FAIL" "$DIR/movie.log")"
    [ "$RUN_RC" -eq 0 ] || fail "the program ended with $RUN_RC"
    # The middle of the picture is the movie's colour (0x3070C0, within the coding's error), the first time
    # and each time the movie was opened again after its window was closed (button, Esc, Ctrl+W). Each picture
    # is taken once the loading ring is gone: its shade over the middle would darken the colour.
    near() { [ "$1" -ge $(($2 - 24)) ] && [ "$1" -le $(($2 + 24)) ]; }
    for shot in movie movie-again movie-third; do
        rgb="$(ffmpeg -loglevel error -i "$DIR/$shot.png" -vf "crop=8:8:iw/2-4:ih/2-4,scale=1:1" -f rawvideo \
            -pix_fmt rgb24 - | od -An -tu1 | tr -s ' ')"
        set -- $rgb
        [ "$#" -eq 3 ] || fail "no colour read off the player's picture ($shot)"
        near "$1" 48 && near "$2" 112 && near "$3" 192 || fail "the player shows $rgb, not the movie's colour ($shot)"
    done
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/ended.png" || fail "the end picture"
    # The stream address carries the session's token: never in the output.
    grep -qE "KID=|ssig=" "$DIR/movie.log" && fail "a stream address is in the program's output"
    check_secrets "$DIR/movie.log"
    kill "$EMU_PID"
    wait "$EMU_PID" 2>/dev/null || true
    EMU_PID=""
    served="$(sed -n 's/^web: \([0-9]*\) requests, \([0-9]*\) ranges, \([0-9]*\) forbidden.*/\1 \2 \3/p' "$DIR/emu.out")"
    set -- $served
    [ "$#" -eq 3 ] || fail "the emulator reported no web counters"
    [ "$2" -ge 1 ] || fail "the movie was not read by range requests ($served)"
    [ "$3" -eq 0 ] || fail "the web server refused $3 requests"
    echo "movie road: picture rgb $rgb, played to its end, closed, opened and closed twice more; web: $1 requests, $2 ranges"
    echo "PASS"
    exit 0
fi

# 1. The whole road.
if [ "$ROAD" = lan ]; then
    ROW="$DEVICE_NAME    online    on this network"
    CONNECTED="connected, type 1, at 192.168.30.3"
else
    ROW="$DEVICE_NAME    online"
    CONNECTED="connected, type 2, at 127.0.0.1"
fi
cat >"$DIR/road.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
shot choice.devices $DIR/choice.png
click choice.connect
wait main.device $DEVICE_NAME
wait main.tab0
wait main.search
wait files.list docs
shot main.device $DIR/main.png
click main.hiddenSpaceBtn
wait main.tab5
wait hidden.setPw
fill hidden.setPw secret1
fill hidden.setPwAgain secret1
click hidden.setConfirm
wait hidden.list
wait hidden.lock
shot main.device $DIR/hidden.png
click hidden.lock
wait hidden.password
click main.shareBtn
wait main.tab6
gone main.search
click main.allFileBtn
wait main.tab0
wait main.search
click main.userImage
wait main.diskUsage /
# The device's figures, not the zeros shown before its answer.
lacks main.diskUsage 0 KB/0 KB
shot main.diskUsage $DIR/account.png
click main.logout
gone main.device
wait login.usePassword
quit
EOF
run_program road "$CERTS/root.pem" "$DIR/road.steps" '*.debug=true'
grep -q "automation: FAIL" "$DIR/road.log" && fail "$(grep "automation: FAIL" "$DIR/road.log")"
[ "$RUN_RC" -eq 0 ] || fail "the program ended with $RUN_RC"
for shown in "main.device = \"$DEVICE_NAME\""; do
    grep -qF "$shown" "$DIR/road.log" || fail "not shown: $shown"
done
grep -qF "$CONNECTED" "$DIR/road.log" || fail "not connected as expected ($CONNECTED)"
if [ "$ROAD" = tunnel ]; then
    grep -q "UDP 27213 is not ours" "$DIR/road.log" || fail "the held discovery port went unnoticed"
fi
# The stub knows the device by the type it was bound with ("tessera" in the seed) and refuses any other: every
# auth-code and UID request named it (on the LAN road too, where the connection took discovery's record).
python3 - "$DIR/stub.jsonl" <<'EOF' || fail "a device request named another type than the bound one"
import json, sys
asked = 0
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") == "request" and r["path"] in ("/api/v1/getDeviceAuthCode", "/api/v1/getDeviceP2PInfo"):
        asked += 1
        if (r.get("body_json") or {}).get("deviceType") != "tessera":
            sys.exit(1)
sys.exit(0 if asked > 0 else 1)
EOF
p2pinfo="$(grep -c '"path": "/api/v1/getDeviceP2PInfo"' "$DIR/stub.jsonl" || true)"
if [ "$ROAD" = lan ]; then
    [ "$p2pinfo" -eq 0 ] || fail "the LAN road asked the cloud for the tunnel's UID"
else
    [ "$p2pinfo" -eq 1 ] || fail "the tunnel road asked the cloud for the UID $p2pinfo times"
fi
stopped="$(sed -n 's/.*quit: transfers, device and service stopped in \([0-9]*\) ms.*/\1/p' "$DIR/road.log")"
[ -n "$stopped" ] || fail "no bounded shutdown in the log"
[ "$stopped" -le 3500 ] || fail "the shutdown took $stopped ms (bound 3000)"
[ "$QUIT_MS" -le 15000 ] || fail "the program ended $QUIT_MS ms after the quit step"
for png in choice main; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done

# Nothing secret in the program's output: the password, the auth code, and every token and signature the
# stub saw.
python3 - "$DIR/stub.jsonl" >"$DIR/secrets.txt" <<'EOF'
import json, sys
seen = set()
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") != "request":
        continue
    for key in ("ak", "ssig"):
        if r["query"].get(key):
            seen.add(r["query"][key])
    body = r.get("body_json") or {}
    if isinstance(body, dict):
        for key in ("refreshToken", "password"):
            if body.get(key):
                seen.add(str(body[key]))
for s in sorted(seen):
    print(s)
EOF
[ "$(grep -c "^ak-" "$DIR/secrets.txt")" -ge 1 ] || fail "the stub saw no access token"
[ "$(grep -c "^rt-" "$DIR/secrets.txt")" -ge 1 ] || fail "the stub saw no refresh token"
# The compiled-in tunnel password and request-signing key of the test build, too.
printf '%s\n' "$PASSWORD" "$AUTH_CODE" "K7M Lanterns" 0b7e2c9d4a61f8e3b5d07c2a9e4f163 >>"$DIR/secrets.txt"
# The device's bind code and P2P UID (the key to reach it through the P2P servers).
printf '%s\n' BIND-E2E-1 QVTESTE2E00000000001 >>"$DIR/secrets.txt"
while IFS= read -r secret; do
    [ -n "$secret" ] || continue
    if grep -qF -- "$secret" "$DIR/road.log"; then fail "a secret is in the program's output: $secret"; fi
done <"$DIR/secrets.txt"

# Everything the program left in its home is this user's alone.
find "$DIR/road" -mindepth 1 \( \( -type f ! -perm 0600 \) -o \( -type d ! -perm 0700 \) -o \( ! -type f ! -type d \) \) \
    -printf '%m %y %P\n' >"$DIR/modes.out"
[ -s "$DIR/modes.out" ] && fail "not 0600 files and 0700 folders: $(cat "$DIR/modes.out")"
echo "modes: $(find "$DIR/road" -mindepth 1 -type f | wc -l) files, $(find "$DIR/road" -mindepth 1 -type d | wc -l) folders, all private"

# The device saw one login and a log-out, and nothing it objects to.
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "commands:.* 2=1\b" "$DIR/emu.out" || fail "the device did not see exactly one login"
grep -q "violation:" "$DIR/emu.out" && fail "the device saw a violation"
echo "$ROAD road: signed in, $CONNECTED, main window and its tabs shown, logged out, quit; shutdown $stopped ms"

if [ "$ROAD" != lan ]; then
    echo "PASS"
    exit 0
fi

# 2. Another root: the stub's certificate is refused.
# Requests to the account services (the QR sign-in's service requests come from the messaging library's own
# client, which does not check the server's certificate: not counted here).
account_requests() { grep '"event": "request"' "$DIR/stub.jsonl" | grep -vc '"path": "/sl/' || true; }
before="$(account_requests)"
cat >"$DIR/wrongca.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait login.message cannot be reached
shot login.message $DIR/wrongca.png
quit
EOF
run_program wrongca "$CERTS/stray.pem" "$DIR/wrongca.steps"
grep -q "automation: FAIL" "$DIR/wrongca.log" && fail "$(grep "automation: FAIL" "$DIR/wrongca.log")"
[ "$RUN_RC" -eq 0 ] || fail "wrong root: the program ended with $RUN_RC"
grep -Eq "OAuth/authorize: no reply, 229999 \(HTTP 0, .*(SSL|certificate)" "$DIR/wrongca.log" ||
    fail "wrong root: no refused handshake in the log"
[ "$(account_requests)" -eq "$before" ] || fail "wrong root: a request reached the stub"
grep -q '"event": "handshake", "ok": false' "$DIR/stub.jsonl" || fail "wrong root: the stub saw no failed handshake"
grep -qF -- "$PASSWORD" "$DIR/wrongca.log" && fail "wrong root: the password is in the output"
echo "wrong root: $(sed -n 's/.*automation: line [0-9]*: login.message = \(.*\)/\1/p' "$DIR/wrongca.log")"

# Starts the emulator again for a later run of the LAN road (the same device and users), its output in OUT,
# with any further options; returns once it serves.
restart_emulator() {
    local out="$1"
    shift
    ip netns exec "$NS" "$EMU" --root "$DEVICE_ROOT" --addr 0.0.0.0 --device-id DEV-E2E-1 --bind-code BIND-E2E-1 \
        --auth-code "$AUTH_CODE" --user "public=$PUBLIC_ID" --user "admin=1" --user "$PHONE=$PRIVATE_ID" \
        --discovery 192.168.30.255 --lan-ip 192.168.30.3 --name "$DEVICE_NAME" --p2p-uid QVTESTE2E00000000001 \
        "$@" >"$out" 2>&1 &
    EMU_PID=$!
    wait_for "$out" 600 "serving" "$EMU_PID" || fail "the emulator did not start again ($out)"
}

# 11. (LAN road) Remember me without a keyring (the runs have no session bus): the question, kept in a file
#     that holds the refresh token alone (0600); then an account list that does not answer: the device
#     choice shows the device found on this network at once, under a line that says the list is loading,
#     and after the wait that it did not come; once the service answers again, Try again fills the rows;
#     Ctrl+Q there quits, within the bounded shutdown.
restart_emulator "$DIR/emu-silent.out"
echo '{"/api/v1/getBindList": {"silent": true}}' >"$DIR/cloud-faults.json"
cat >"$DIR/silent.steps" <<EOF
timeout 60
wait login.usePassword
click login.usePassword
wait login.phone
fill login.phone $PHONE
fill login.password $PASSWORD
click login.remember
wait login.keyringQuestion only you can read
shot login.keyringQuestion $DIR/keyring.png
click login.keyringKeep
gone login.keyringQuestion
click login.signIn
wait choice.devices $ROW
wait choice.cloudStateText Loading the devices of your account
shot choice.devices $DIR/choice-loading.png
wait choice.cloudStateText could not be loaded
wait choice.cloudRetry
shot choice.devices $DIR/choice-silent.png
await $DIR/cloud-back
click choice.cloudRetry
gone choice.cloudState
wait choice.devices $ROW
key choice.devices Ctrl+Q
EOF
(
    run_program silent "$CERTS/root.pem" "$DIR/silent.steps"
    exit "$RUN_RC"
) &
RUN=$!
wait_for "$DIR/silent.log" 600 "could not be loaded" || fail "silent list: no word that the list did not come"
# The quiet request ends with a refusal (so that no late list answers for Try again), then the service
# answers again.
echo '{"/api/v1/getBindList": {"error_code": 5}}' >"$DIR/cloud-faults.json"
wait_for "$DIR/stub.jsonl" 100 '"event": "silent-ended"' || fail "silent list: the quiet request did not end"
echo '{}' >"$DIR/cloud-faults.json"
touch "$DIR/cloud-back"
SILENT_RC=0
wait "$RUN" || SILENT_RC=$?
grep -q "automation: FAIL" "$DIR/silent.log" && fail "$(grep "automation: FAIL" "$DIR/silent.log")"
[ "$SILENT_RC" -eq 0 ] || fail "silent list: the program ended with $SILENT_RC"
grep -q "automation: line [0-9]*: key Ctrl+Q on choice.devices" "$DIR/silent.log" || fail "silent list: no Ctrl+Q"
grep -q "quit: transfers, device and service stopped" "$DIR/silent.log" ||
    fail "Ctrl+Q in the device choice did not quit"
# The list was asked twice (once unanswered), and the wait was shorter than the request's own time-out.
[ "$(grep -c '"path": "/api/v1/getBindList"' "$DIR/stub.jsonl")" -ge 2 ] || fail "silent list: not asked again"
# The sign-in kept in the file the user agreed to: the refresh token alone, this user's alone.
secret_file="$(find "$DIR/silent" -path '*/secrets/*' -type f | head -n 1)"
[ -n "$secret_file" ] || fail "keyring: no sign-in kept in a file"
python3 - "$secret_file" <<'EOF' || fail "keyring: the file holds more than the refresh token"
import json, sys
kept = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if list(kept) == ["refreshToken"] and kept["refreshToken"].startswith("rt-") else 1)
EOF
[ "$(stat -c %a "$secret_file")" = 600 ] || fail "keyring: the file is not 0600"
for png in keyring choice-loading choice-silent; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
check_secrets "$DIR/silent.log"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
echo "silent list: the device found here at once, the list's absence said, Try again filled it; Ctrl+Q quit;" \
    "the sign-in kept as the refresh token alone"
# 12. The remembered sign-in.
. "$(dirname "$SELF")/tessera-e2e-remembered.sh"

# 3. The file browser: a folder opened, a folder made and renamed in it, a name searched; the device's disk
#    shows the renamed folder and nothing under the first name.
mkdir -p "$DIR/dev/music"
echo tune >"$DIR/dev/music/road-song.mp3"
restart_emulator "$DIR/emu-files.out"
cat >"$DIR/files.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list music
open files.list docs
wait files.list notes.txt
click files.newFolder
wait files.nameEditor
fill files.nameEditor road folder
key files.nameEditor Return
wait hud.brief Folder created
wait files.list road folder
select files.list notes.txt
hover files.list road folder
click files.hover.4
wait files.nameEditor road folder
fill files.nameEditor road renamed
key files.nameEditor Return
wait hud.brief Renamed
wait files.list road renamed
shot files.list $DIR/files.png
fill main.search road-song
key main.search Return
wait files.list road-song.mp3
shot files.list $DIR/search.png
quit
EOF
run_program files "$CERTS/root.pem" "$DIR/files.steps"
grep -q "automation: FAIL" "$DIR/files.log" && fail "$(grep "automation: FAIL" "$DIR/files.log")"
[ "$RUN_RC" -eq 0 ] || fail "files: the program ended with $RUN_RC"
made="$(find "$DIR/dev" -name 'road renamed' -type d)"
[ -n "$made" ] || fail "files: no renamed folder on the device's disk"
[ -z "$(find "$DIR/dev" -name 'road folder')" ] || fail "files: the first name is still on the device's disk"
for png in files search; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
echo "files: a folder opened, ${made#"$DIR/dev"} made and renamed on the device, a name found by search"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""

# 4. Photos: the emulator again, now with its web server on port 80 (where the program finds it on the
# LAN); the photos folder fills its thumbnails, a photo opens in the viewer and the viewer turns to the next.
restart_emulator "$DIR/emu-photos.out" --web-port 80
cat >"$DIR/photos.steps" <<EOF
timeout 60
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list photos
open files.list photos
wait files.list c.gif
count 3 $DIR/photos/cache/qvnas/tessera/QVFileCaches/QVImageCache/QVThumbnailCaches/*
shot files.list $DIR/photos.png
open files.list a.jpg
wait ZROnePageViewController a.jpg
shot ZROnePageViewController $DIR/viewer.png
key ZRNewPhotoController Right
wait ZROnePageViewController b.png
key ZRNewPhotoController Right
wait ZROnePageViewController c.gif
hover picview_download
click picview_download
click picview_delete
click photoDeleteAlert.definite
wait ZROnePageViewController b.png
quit
EOF
cp "$DIR/dev/photos/c.gif" "$DIR/c.gif.device"
run_program photos "$CERTS/root.pem" "$DIR/photos.steps"
grep -q "automation: FAIL" "$DIR/photos.log" && fail "$(grep "automation: FAIL" "$DIR/photos.log")"
[ "$RUN_RC" -eq 0 ] || fail "photos: the program ended with $RUN_RC"
thumbs="$(find "$DIR/photos" -path '*QVThumbnailCaches*' -type f ! -name '.part-*' | wc -l)"
[ "$thumbs" -ge 3 ] || fail "photos: $thumbs thumbnails cached (3 photos listed)"
for png in photos viewer; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
grep -E "KID=|ssig=" "$DIR/photos.log" && fail "photos: a stream token or signature is in the output"
# Saved: the device's bytes in Downloads; deleted: gone from the device.
saved="$(find "$DIR/photos" -name 'c*.gif' -type f -path '*/Downloads/*' | head -n 1)"
[ -n "$saved" ] && cmp -s "$saved" "$DIR/c.gif.device" || fail "photos: Downloads has no copy of the device's c.gif"
[ -e "$DIR/dev/photos/c.gif" ] && fail "photos: c.gif is still on the device after the delete"
echo "photos: $thumbs thumbnails cached, the viewer showed a.jpg, b.png and c.gif in turn, saved c.gif and deleted it"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""

# 5. File actions.
. "$(dirname "$SELF")/tessera-e2e-actions.sh"
# 5b. The file browser by the keyboard.
. "$(dirname "$SELF")/tessera-e2e-keys.sh"

# 5b. The hidden space: in, down and out, on a device that lists its entries with bucket 0.
. "$(dirname "$SELF")/tessera-e2e-hidden.sh"

# 5c. The recycle bin: deleted files listed, one restored into its open folder, the bin emptied.
. "$(dirname "$SELF")/tessera-e2e-recycle.sh"

# 5c. Copy and move onto a taken name: a device that refuses and one that replaces.
. "$(dirname "$SELF")/tessera-e2e-replace.sh"

# 6. Transfers and a share link: a file goes up and another comes down through the queue, each seen in its
# tab while it moves and in the finished tab after; a share link is made and listed. The link between the
# namespaces is slowed (8 Mbit/s each way) so that a 2 MiB transfer stays on screen for seconds; where the
# kernel has no token-bucket queue, the files are larger instead.
SIZE=2097152
if ! tc qdisc add dev "$CLIENT_IF" root tbf rate 8mbit burst 32kbit latency 500ms 2>"$DIR/tc.out" ||
    ! ip netns exec "$NS" tc qdisc add dev "$DEVICE_IF" root tbf rate 8mbit burst 32kbit latency 500ms \
        2>>"$DIR/tc.out"; then
    echo "transfers: the link cannot be slowed ($(head -n 1 "$DIR/tc.out")); 64 MiB files instead"
    SIZE=67108864
fi
mkdir -m 0700 -p "$DIR/xfer"
head -c "$SIZE" /dev/urandom >"$DIR/xfer/upload-me.bin"
head -c "$SIZE" /dev/urandom >"$DIR/dev/movie.bin"
head -c "$((SIZE * 8))" /dev/urandom >"$DIR/dev/long.bin"
restart_emulator "$DIR/emu3.out"
cat >"$DIR/xfer.steps" <<EOF
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list movie.bin
click main.upload
wait main.openPanel
fill fileNameEdit $DIR/xfer/upload-me.bin
click openPanel.accept
wait selectPath.ok
click selectPath.ok
click main.uploadingBtn
wait transfers.uploadList upload-me.bin
shot transfers.uploadList $DIR/xfer-uploading.png
wait transfers.emptyText
click main.allFileBtn
wait files.list docs
hover files.list movie.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList movie.bin
shot transfers.downloadList $DIR/xfer-downloading.png
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList upload-me.bin
wait transfers.finishedList movie.bin
shot transfers.finishedList $DIR/xfer-finished.png
click main.allFileBtn
wait files.list docs
hover files.list movie.bin
click files.hover.6
wait firstSureButton
click firstSureButton
wait secretCopyButton
shot secretCopyButton $DIR/xfer-share.png
click secretCancelButton
click main.shareBtn
wait shares.list movie.bin
shot shares.list $DIR/xfer-shares.png
quit
EOF
run_program xfer "$CERTS/root.pem" "$DIR/xfer.steps"
grep -q "automation: FAIL" "$DIR/xfer.log" && fail "$(grep "automation: FAIL" "$DIR/xfer.log")"
[ "$RUN_RC" -eq 0 ] || fail "transfers: the program ended with $RUN_RC"
# The bytes: the upload on the device's disk, the download in the user's download folder.
sent="$(find "$DIR/dev" -name upload-me.bin -type f | head -n 1)"
[ -n "$sent" ] || fail "transfers: the upload is not on the device"
cmp -s "$sent" "$DIR/xfer/upload-me.bin" || fail "transfers: the uploaded bytes differ"
got="$(find "$DIR/xfer" -name movie.bin -type f | head -n 1)"
[ -n "$got" ] || fail "transfers: the download is not on disk"
cmp -s "$got" "$DIR/dev/movie.bin" || fail "transfers: the downloaded bytes differ"
for png in xfer-uploading xfer-downloading xfer-finished xfer-share xfer-shares; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
echo "transfers: $(stat -c %s "$sent") bytes up to ${sent#"$DIR/dev"}, down to ${got#"$DIR/xfer"}; a link made and listed"

# 6b. Quitting by keys during a download (its partial file on the disk): Ctrl+Q asks (one transfer is not
# finished), Quit ends the program with 0 and leaves the partial file; the next start on the same HOME resumes
# the download to its end.
cat >"$DIR/quitq.steps" <<EOF
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list long.bin
hover files.list long.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList long.bin
count 1 $DIR/quitq/Downloads/long.bin.qvc
key transfers.downloadList Ctrl+Q
wait quit.question 1 transfer is not finished. It will go on the next time you start Tessera.
shot quit.question $DIR/quitq-question.png
click quit.quit
EOF
run_program quitq "$CERTS/root.pem" "$DIR/quitq.steps"
mv "$DIR/quitq.log" "$DIR/quitq-1.log"
grep -q "automation: FAIL" "$DIR/quitq-1.log" && fail "quit by keys: $(grep "automation: FAIL" "$DIR/quitq-1.log")"
[ "$RUN_RC" -eq 0 ] || fail "quit by keys: the program ended with $RUN_RC"
grep -q "quit: transfers, device and service stopped" "$DIR/quitq-1.log" || fail "quit by keys: no bounded quit"
partial="$(find "$DIR/quitq" -name 'long.bin.qvc' -type f | head -n 1)"
[ -n "$partial" ] || fail "quit by keys: no partial download was left to resume"
partial_size="$(stat -c %s "$partial")"
cat >"$DIR/quitq2.steps" <<EOF
timeout 120
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list long.bin
click main.downloadingBtn
wait transfers.downloadList long.bin
wait transfers.emptyText
click main.transportFinishedBtn
wait transfers.finishedList long.bin
quit
EOF
run_program quitq "$CERTS/root.pem" "$DIR/quitq2.steps"
grep -q "automation: FAIL" "$DIR/quitq.log" && fail "resume: $(grep "automation: FAIL" "$DIR/quitq.log")"
[ "$RUN_RC" -eq 0 ] || fail "resume: the program ended with $RUN_RC"
resumed="$(find "$DIR/quitq" -name long.bin -type f | head -n 1)"
[ -n "$resumed" ] || fail "resume: the download is not on disk"
cmp -s "$resumed" "$DIR/dev/long.bin" || fail "resume: the downloaded bytes differ"
QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/quitq-question.png" || fail "the quit question's picture"
echo "quit by keys: asked, quit with a $partial_size-byte partial; the next start resumed $(stat -c %s "$resumed") bytes"

kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
grep -q "violation:" "$DIR/emu3.out" && fail "transfers: the device saw a violation"
grep -q "commands:.* 187=1\b" "$DIR/emu3.out" || fail "transfers: the device did not see one share creation"
# The link and its password stay out of the program's output.
grep -Eq "192\.168\.30\.3/s/|pw1[0-9]{3}" "$DIR/xfer.log" && fail "transfers: a share link or password is in the output"

# 6c. An open finished tab follows the queue: a download is held by the device after its first block while
# the user opens the finished tab (where it is not listed), then let go; its record appears there without
# a refresh or another tab.
head -c 1048576 /dev/urandom >"$DIR/dev/finish-me.bin"
restart_emulator "$DIR/emu-finish.out" --download-hold-after 65536
cat >"$DIR/finish.steps" <<EOF
timeout 90
$PASSWORD_STEPS
wait choice.devices $ROW
select choice.devices $DEVICE_NAME
click choice.connect
wait files.list finish-me.bin
hover files.list finish-me.bin
click files.hover.0
wait settings.download
click settings.download
click main.downloadingBtn
wait transfers.downloadList finish-me.bin
click main.transportFinishedBtn
lacks transfers.finishedList finish-me.bin
wait transfers.finishedList finish-me.bin
shot transfers.finishedList $DIR/finish-open.png
quit
EOF
# The device lets the download go once the finished tab is on screen without it.
(
    while ! grep -q 'transfers.finishedList no longer shows "finish-me.bin"' "$DIR/finish.log" 2>/dev/null; do
        [ -e "$DIR/finish.over" ] && exit 0
        sleep 0.1
    done
    kill -USR1 "$EMU_PID"
) &
RELEASER=$!
run_program finish "$CERTS/root.pem" "$DIR/finish.steps"
touch "$DIR/finish.over"
wait "$RELEASER" || true
grep -q "automation: FAIL" "$DIR/finish.log" && fail "open finished tab: $(grep "automation: FAIL" "$DIR/finish.log")"
[ "$RUN_RC" -eq 0 ] || fail "open finished tab: the program ended with $RUN_RC"
grep -q "downloads released" "$DIR/emu-finish.out" || fail "open finished tab: the device never let the download go"
finished="$(find "$DIR/finish" -name finish-me.bin -type f | head -n 1)"
[ -n "$finished" ] || fail "open finished tab: the download is not on disk"
cmp -s "$finished" "$DIR/dev/finish-me.bin" || fail "open finished tab: the downloaded bytes differ"
QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/finish-open.png" || fail "the open finished tab's picture"
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
echo "open finished tab: the download finished while the tab was open and its record appeared there"

# 6d. SIGTERM during a download: quits as Quit does, without a question, with 0; the next start resumes.
. "$(dirname "$SELF")/tessera-e2e-sigterm.sh"

# 9. A download onto a name already taken in the download folder.
. "$(dirname "$SELF")/tessera-e2e-name-exists.sh"
# 10. The file list tells what is true: an upload's row (a file's, a folder's) without a refresh, a cut
#     link's failed state.
. "$(dirname "$SELF")/tessera-e2e-fresh.sh"
echo "PASS"
