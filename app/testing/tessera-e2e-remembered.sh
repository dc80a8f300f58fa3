# The remembered sign-in at start, sourced by tessera-e2e.sh on the LAN road after the silent list (it uses
# that script's DIR, CERTS, GALLERY, ROW, run_program, restart_emulator, wait_for, check_secrets and fail, and
# the home of the silent list's run, which keeps the sign-in in a file). Each run starts from a copy of that
# home, so the program signs in with the remembered refresh token at once:
#  a. the cloud's token request silent: the loading panel says it signs in and offers Cancel; Cancel ends it
#     at once and the QR panel follows;
#  b. still silent: once the request gives up, the window says the remembered sign-in could not reach the
#     service, with Try again and another way; the service answering again, Try again signs in and the
#     device choice shows the device;
#  c. the cloud refusing the remembered token: the phone panel says the sign-in has expired (not that a
#     password is wrong), and the refused token is no longer kept;
#  d. the cloud failing the token request with an error of its own (its time-out): the window says the
#     service failed, with Try again, and the token is still kept.
restart_emulator "$DIR/emu-remembered.out"
remembered_home() {
    rm -rf "${DIR:?}/$1"
    cp -a "$DIR/silent" "$DIR/$1"
}

# a. Cancel while the service is silent.
echo '{"/OAuth/getAccessToken": {"silent": true}}' >"$DIR/cloud-faults.json"
remembered_home remembered-cancel
cat >"$DIR/remembered-cancel.steps" <<EOF
timeout 60
wait login.cancelSignIn
shot login.loading $DIR/remembered-signing-in.png
click login.cancelSignIn
wait login.usePassword
quit
EOF
run_program remembered-cancel "$CERTS/root.pem" "$DIR/remembered-cancel.steps"
grep -q "automation: FAIL" "$DIR/remembered-cancel.log" && fail "$(grep "automation: FAIL" "$DIR/remembered-cancel.log")"
[ "$RUN_RC" -eq 0 ] || fail "remembered sign-in, cancel: the program ended with $RUN_RC"
grep -q "remembered sign-in cancelled by the user" "$DIR/remembered-cancel.log" ||
    fail "remembered sign-in, cancel: no cancel in the log"
grep -q '"path": "/OAuth/getAccessToken"' "$DIR/stub.jsonl" || fail "remembered sign-in: the token was never asked for"

# b. The service silent until the request gives up, then back: Try again signs in.
rm -f "$DIR/remembered-back"
remembered_home remembered-retry
cat >"$DIR/remembered-retry.steps" <<EOF
timeout 60
wait login.cancelSignIn
wait login.unavailableReason could not reach the sign-in service
wait login.otherWay
shot login.unavailable $DIR/remembered-unreachable.png
await $DIR/remembered-back
click login.retryStart
wait choice.devices $ROW
key choice.devices Ctrl+Q
EOF
(
    run_program remembered-retry "$CERTS/root.pem" "$DIR/remembered-retry.steps"
    exit "$RUN_RC"
) &
RUN=$!
wait_for "$DIR/remembered-retry.log" 600 "could not reach the sign-in service" ||
    fail "remembered sign-in: no word that the service was not reached"
echo '{}' >"$DIR/cloud-faults.json"
touch "$DIR/remembered-back"
RETRY_RC=0
wait "$RUN" || RETRY_RC=$?
grep -q "automation: FAIL" "$DIR/remembered-retry.log" && fail "$(grep "automation: FAIL" "$DIR/remembered-retry.log")"
[ "$RETRY_RC" -eq 0 ] || fail "remembered sign-in, try again: the program ended with $RETRY_RC"
grep -q "automation: line [0-9]*: key Ctrl+Q on choice.devices" "$DIR/remembered-retry.log" ||
    fail "remembered sign-in, try again: the device choice never showed the device"

# c. The service refuses the remembered token: it has expired.
echo '{"/OAuth/getAccessToken": {"error_code": 10011}}' >"$DIR/cloud-faults.json"
remembered_home remembered-expired
cat >"$DIR/remembered-expired.steps" <<EOF
timeout 60
wait login.message Your sign-in has expired
lacks login.message password is wrong
shot login.phoneView $DIR/remembered-expired.png
quit
EOF
run_program remembered-expired "$CERTS/root.pem" "$DIR/remembered-expired.steps"
echo '{}' >"$DIR/cloud-faults.json"
grep -q "automation: FAIL" "$DIR/remembered-expired.log" && fail "$(grep "automation: FAIL" "$DIR/remembered-expired.log")"
[ "$RUN_RC" -eq 0 ] || fail "remembered sign-in, expired: the program ended with $RUN_RC"
expired_file="$(find "$DIR/remembered-expired" -path '*/secrets/*' -type f | head -n 1)"
if [ -n "$expired_file" ]; then
    python3 - "$expired_file" <<'EOF' || fail "remembered sign-in, expired: the refused token is still kept"
import json, sys
kept = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if not kept.get("refreshToken") else 1)
EOF
fi

# d. The service's own error (its time-out, 20001) is no refusal: said so, and the token is kept.
echo '{"/OAuth/getAccessToken": {"error_code": 20001}}' >"$DIR/cloud-faults.json"
remembered_home remembered-failed
cat >"$DIR/remembered-failed.steps" <<EOF
timeout 60
wait login.unavailableReason The sign-in service reported an error
lacks login.unavailableReason could not reach
wait login.retryStart
shot login.unavailable $DIR/remembered-failed.png
quit
EOF
run_program remembered-failed "$CERTS/root.pem" "$DIR/remembered-failed.steps"
echo '{}' >"$DIR/cloud-faults.json"
grep -q "automation: FAIL" "$DIR/remembered-failed.log" && fail "$(grep "automation: FAIL" "$DIR/remembered-failed.log")"
[ "$RUN_RC" -eq 0 ] || fail "remembered sign-in, service error: the program ended with $RUN_RC"
failed_file="$(find "$DIR/remembered-failed" -path '*/secrets/*' -type f | head -n 1)"
[ -n "$failed_file" ] || fail "remembered sign-in, service error: the remembered sign-in was dropped"
python3 - "$failed_file" <<'EOF' || fail "remembered sign-in, service error: the token was given up"
import json, sys
kept = json.load(open(sys.argv[1], encoding="utf-8"))
sys.exit(0 if kept.get("refreshToken") else 1)
EOF
for png in remembered-signing-in remembered-unreachable remembered-expired remembered-failed; do
    QT_QPA_PLATFORM=offscreen "$GALLERY" --check-png "$DIR/$png.png" || fail "the $png picture"
done
for log in remembered-cancel remembered-retry remembered-expired remembered-failed; do
    check_secrets "$DIR/$log.log"
done
kill "$EMU_PID"
wait "$EMU_PID" 2>/dev/null || true
EMU_PID=""
echo "remembered sign-in: Cancel while the service was silent led to the QR code; the unreached service said" \
    "so and Try again signed in; a refused token read as an expired sign-in and was given up; the service's" \
    "own error said so and kept the token"
