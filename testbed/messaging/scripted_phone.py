#!/usr/bin/env python3
"""A phone that scans a QR sign-in code: it signs in at the cloud stub like any client (phone and password,
a signed /OAuth/authorize), then, on the broker's TLS listener, subscribes to its own reply topic and sends
its user info and the auth code (its refresh token, Base64) to the topic of the scanned auth id, and checks
the two "getResp" answers of the showing side.

Usage: scripted_phone.py --cloud https://127.0.0.1:PORT --ca ROOT.pem --broker-port P --auth-id ID
                         --area 86 --phone N --password P [--app-id A --key K] [--phone-id ID]
Prints "phone: ..." lines; exits 0 when both answers came back as expected within the bound, else 1.
The refresh token is never printed."""
import argparse, base64, hashlib, hmac, json, re, ssl, subprocess, sys, time, urllib.parse
import http.client

TOPIC = "qvsl/p2p/consumerId@@@%s"


def say(text):
    print("phone: " + text, flush=True)


def sign_in(args):
    url = urllib.parse.urlsplit(args.cloud)
    resource = "/OAuth/authorize?AppId=" + args.app_id
    ctype = "application/json"
    text = "POST\n\n%s\n\n%s" % (ctype, resource)
    ssig = base64.b64encode(hmac.new(args.key.encode(), text.encode(), hashlib.sha1).digest()).decode()[5:15]
    body = json.dumps({"area": args.area, "phone": args.phone, "password": args.password}).encode()
    ctx = ssl.create_default_context(cafile=args.ca)
    conn = http.client.HTTPSConnection(url.hostname, url.port or 443, context=ctx, timeout=20)
    conn.request("POST", resource + "&ssig=" + urllib.parse.quote(ssig, safe=""), body,
                 {"Content-Type": ctype})
    reply = json.loads(conn.getresponse().read())
    conn.close()
    if reply.get("error_code") != 0:
        say("sign-in refused: %s" % reply.get("error_code"))
        return None
    return reply["data"]["refreshToken"]


def message(phone_id, services, msg_id):
    return json.dumps({"msgType": "get", "fromId": phone_id, "fromType": 2, "msgId": msg_id,
                       "msgDate": msg_id, "services": json.dumps(services)})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cloud", required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--broker-port", type=int, required=True)
    ap.add_argument("--auth-id", required=True)
    ap.add_argument("--area", required=True)
    ap.add_argument("--phone", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--app-id", default="e47b0d2c83a5f916")
    ap.add_argument("--key", default="0b7e2c9d4a61f8e3b5d07c2a9e4f163")
    ap.add_argument("--phone-id", default="phone7c41")
    ap.add_argument("--bound", type=int, default=30, help="seconds for the whole exchange")
    args = ap.parse_args()
    for name, value in (("auth id", args.auth_id), ("phone id", args.phone_id)):
        if not re.fullmatch(r"[A-Za-z0-9]{1,64}", value):
            say("the %s is not a plain topic segment" % name)
            return 1

    token = sign_in(args)
    if not token:
        return 1
    say("signed in at the cloud")
    broker = ["-h", "127.0.0.1", "-p", str(args.broker_port), "--cafile", args.ca, "-u", "tester", "-P", "tester"]
    sub = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", "-d", *broker, "-q", "1", "-t",
                            TOPIC % args.phone_id, "-C", "2", "-W", str(args.bound)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    try:
        # Subscribed before anything is sent, so no answer can pass unseen.
        for line in sub.stdout:
            lines.append(line.rstrip("\n"))
            if "SUBACK" in line:
                break
        else:
            say("no SUBACK: " + " | ".join(lines[-5:]))
            return 1
        now = int(time.time() * 1000)
        sends = [
            {"qvmsg_sl_user_info": {"nick_name": "Ann", "user_image": "https://127.0.0.1/a.png"}},
            {"qvmsg_sl_auth": {"auth_code": base64.b64encode(token.encode()).decode()}},
        ]
        for i, services in enumerate(sends):
            rc = subprocess.run(["mosquitto_pub", *broker, "-q", "1", "-t", TOPIC % args.auth_id, "-m",
                                 message(args.phone_id, services, now + i)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=args.bound).returncode
            if rc != 0:
                say("publish %d failed (%d)" % (i + 1, rc))
                return 1
        say("user info and auth code sent to the scanned auth id")
        for line in sub.stdout:
            lines.append(line.rstrip("\n"))
        sub.wait(timeout=args.bound)
    finally:
        if sub.poll() is None:
            sub.kill()
            sub.wait()
    replies = []
    for line in lines:
        if line.startswith("{"):
            try:
                replies.append(json.loads(line))
            except ValueError:
                pass
    good = [r for r in replies if r.get("msgType") == "getResp" and r.get("fromId") == args.auth_id
            and r.get("fromType") == 1 and r.get("error_code") == 0]
    say("%d answers, %d as expected" % (len(replies), len(good)))
    return 0 if len(good) == 2 else 1


if __name__ == "__main__":
    sys.exit(main())
