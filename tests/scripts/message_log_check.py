#!/usr/bin/env python3
"""The one line per message that the mail services log (host/message_log.h).

1. `zodo sign`: the line on standard error names the outcome, the sender,
   the configurations, new mail or reply, where each signature went and the
   time; a second pass says OtherServer with its reason.
2. Automatic mail (auto-replies, delivery reports, read receipts) is left
   as it came by default, with the reason on the line; a mail that only
   asks for a read receipt is a person's and is signed; the server
   configuration's SignAutomaticMail signs them all. With one mail and no
   --out, standard output is the delivered mail and nothing else, even at
   the log level that writes the most.
3. `zodo server --threads 2`: messages of senders that get different
   outcomes (Processed, NotInternal, OtherServer), dropped together so that
   both router threads run the hook at once; each message's line in the
   console log carries its own outcome. The hook's report never reaches a
   delivered message.
"""
import argparse
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

FAILURES = []
HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


# Senders of the sample and what the hook makes of their mail.
SENDERS = {
    "ann": ("Ann Lee <ann.lee@acme.example>", "Processed"),
    "stranger": ("Stranger <stranger@elsewhere.example>", "NotInternal"),
    "marked": ("Bob Ngata <bob.ngata@acme.example>", "OtherServer"),
}


def message(kind, i):
    sender, _ = SENDERS[kind]
    marker = "X-LKeSigProcessed: Y\r\n" if kind == "marked" else ""
    return (f"From: {sender}\r\nTo: someone@example.org\r\n{marker}"
            f"Subject: {kind} {i}\r\nMessage-ID: <{kind}{i}@acme.example>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
            f"Message {i} of {kind}.\r\n").encode()


def check_sign(zodo, data, tmp):
    mails = [SOURCE / "examples" / "mail" / "reply.eml", SOURCE / "examples" / "mail" / "plain.eml"]
    out = tmp / "signed"
    r = subprocess.run([zodo, "--data", str(data), "sign", "--out", str(out), *map(str, mails)],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, f"sign: exit {r.returncode}\n{r.stderr}")
    lines = {line.split(": ", 1)[0]: line for line in r.stderr.splitlines() if ": " in line}
    reply = lines.get(str(mails[0]), "")
    check(re.fullmatch(
        re.escape(str(mails[0])) + r': Processed, from=<bob\.ngata@acme\.example>, '
        r'sender="CN=Bob Ngata/OU=Support/O=Acme", config="DEFAULT","External disclaimer", '
        r'mail=reply, signature="DEFAULT"/html/reply-marker\+"DEFAULT"/plain/reply-marker\+'
        r'"External disclaimer"/html/reply-marker\+"External disclaimer"/plain/reply-marker, '
        r'time=\d+us', reply) is not None, f"sign: the reply's line: {reply!r}")
    plain = lines.get(str(mails[1]), "")
    check('mail=new' in plain and '"Customer Facing"/plain/end' in plain,
          f"sign: the new mail's line: {plain!r}")
    for delivered in out.glob("*.eml"):
        check(b"ZodoReport" not in delivered.read_bytes(),
              f"sign: the hook's report reached {delivered.name}")
    # The sample's server runs on the "*" server document: a setup, not an
    # error to repeat at every start.
    console = (data / "console.log").read_text(errors="replace")
    check("server document" not in console, f"sign: the \"*\" document is no error:\n{console}")
    again = subprocess.run([zodo, "--data", str(data), "sign", "--out", str(tmp / "again"),
                            *map(str, sorted(out.glob("*.eml")))],
                           capture_output=True, text=True, timeout=120)
    for delivered in sorted(out.glob("*.eml")):
        check(f"{delivered}: OtherServer (the mail carries the processed marker: it was signed "
              "before), from=<" in again.stderr, f"second pass of {delivered.name}:\n{again.stderr}")


ANN = "From: Ann Lee <ann.lee@acme.example>\r\nTo: someone@example.org\r\n"
PLAIN = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nI am away.\r\n"
REPORT = ("MIME-Version: 1.0\r\n"
          "Content-Type: multipart/report; report-type=disposition-notification;\r\n"
          " boundary=\"rr\"\r\n\r\n--rr\r\nContent-Type: text/plain\r\n\r\n"
          "Your message was displayed.\r\n--rr\r\n"
          "Content-Type: message/disposition-notification\r\n\r\n"
          "Final-Recipient: rfc822; ann.lee@acme.example\r\n"
          "Disposition: manual-action/MDN-sent-manually; displayed\r\n--rr--\r\n")
# name: (extra header fields, rest of the mail, left alone by default, reason part)
AUTOMATIC = {
    "ooo.eml": ("Subject: Out of office\r\nAuto-Submitted: auto-replied\r\n", PLAIN, True,
                "automatic mail (Auto-Submitted)"),
    "autoreply.eml": ("Subject: Away\r\nX-Autoreply: yes\r\n", PLAIN, True, "X-Autoreply"),
    "receipt.eml": ("Subject: Read: Quote\r\n", REPORT, True, "multipart/report"),
    "not-auto.eml": ("Subject: Quote\r\nAuto-Submitted: no\r\n", PLAIN, False, ""),
    "asks-receipt.eml": ("Subject: Quote\r\nDisposition-Notification-To: ann.lee@acme.example\r\n",
                         PLAIN, False, ""),
}


def check_automatic(zodo, data, tmp):
    folder = tmp / "automatic"
    folder.mkdir()
    for name, (fields, rest, _, _) in AUTOMATIC.items():
        (folder / name).write_bytes((ANN + fields + rest).encode())
    files = [str(folder / name) for name in AUTOMATIC]
    r = subprocess.run([zodo, "--data", str(data), "sign", "--out", str(tmp / "auto-out"), *files],
                       capture_output=True, text=True, timeout=120)
    lines = {line.split(": ", 1)[0]: line for line in r.stderr.splitlines() if ": " in line}
    for name, (fields, rest, alone, reason) in AUTOMATIC.items():
        line = lines.get(str(folder / name), "")
        delivered = (tmp / "auto-out" / name).read_bytes() if (tmp / "auto-out" / name).exists() \
            else b""
        if alone:
            check(": GlobalFilter (" in line and reason in line
                  and "is left unsigned (SignAutomaticMail))" in line,
                  f"automatic: {name} left alone with its reason: {line!r}")
            body = rest.split("\r\n\r\n", 1)[1] if rest.startswith("MIME") else rest
            check(delivered.replace(b"\r\n", b"\n").endswith(body.replace("\r\n", "\n").encode()),
                  f"automatic: {name}'s body changed\n{delivered.decode(errors='replace')}")
        else:
            check(": Processed," in line, f"automatic: {name} is a person's mail: {line!r}")
    # The server configuration signs them when told to: this server's own
    # document (the sample's "*" one is found after it).
    config = tmp / "sign-automatic.json"
    config.write_text(json.dumps({"database": "zodo.nsf", "documents": [
        {"key": "server/all", "items": [
            {"name": "Form", "type": "text", "value": "ServerConfig"},
            {"name": "ServerName", "type": "text", "value": "CN=Mail1/O=Acme"},
            {"name": "SignAutomaticMail", "type": "text", "value": "1"}]}]}))
    copy = tmp / "sign-automatic"
    subprocess.run(["cp", "-a", str(data), str(copy)], check=True)
    r = subprocess.run([zodo, "--data", str(copy), "db", "import", str(config)],
                       capture_output=True, text=True)
    check(r.returncode == 0, f"automatic: import SignAutomaticMail\n{r.stderr}")
    r = subprocess.run([zodo, "--data", str(copy), "sign", "--out", str(tmp / "auto-signed"),
                        str(folder / "ooo.eml"), str(folder / "receipt.eml")],
                       capture_output=True, text=True, timeout=120)
    check(r.stderr.count(": Processed,") == 2,
          f"automatic: SignAutomaticMail 1 signs them\n{r.stderr}")
    # One mail, no --out: standard output is the mail alone, at level 3.
    with open(copy / "notes.ini", "a") as ini:
        ini.write("LKeSigLogLevel=3\n")
    r = subprocess.run([zodo, "--data", str(copy), "sign", str(folder / "ooo.eml")],
                       capture_output=True, timeout=120)
    out = r.stdout.decode(errors="replace")
    check(r.returncode == 0 and out.split("\r\n\r\n", 1)[0].count("From: Ann Lee") == 1
          and "Varazeded" not in out and "Unloaded" not in out and "RIZAVAV" not in out,
          f"sign: standard output is the mail alone\n{out[:2000]}")


def check_server(zodo, data):
    names = {}
    inbound = data / "inbound"
    inbound.mkdir(exist_ok=True)
    for i in range(12):
        kind = list(SENDERS)[i % len(SENDERS)]
        name = f"msg-{i:02d}.eml"
        names[name] = kind
        temporary = inbound / f".{name}.tmp"
        temporary.write_bytes(message(kind, i))
        os.rename(temporary, inbound / name)
    log = open(data.parent / "server.out", "w+b")
    server = subprocess.Popen([zodo, "--data", str(data), "server", "--threads", "2", "--no-stdin"],
                              stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    outbound = data / "outbound"
    while time.monotonic() < deadline:
        if outbound.is_dir() and len(list(outbound.glob("msg-*.eml"))) == len(names):
            break
        time.sleep(0.1)
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=60)
    console = (data / "console.log").read_text(errors="replace")
    for name, kind in sorted(names.items()):
        lines = [line for line in console.splitlines() if f"zodo server: {name}: " in line]
        if not check(len(lines) == 1, f"server: {len(lines)} lines for {name}"):
            continue
        outcome = SENDERS[kind][1]
        line = lines[0]
        check(f"{name}: {outcome}" in line, f"server: {name} ({kind}): {line}")
        check(re.search(r", time=\d+us$", line) is not None, f"server: {name}: no time: {line}")
        if kind == "ann":
            check('config="Customer Facing","External disclaimer", mail=new, '
                  'signature="Customer Facing"/plain/end+"External disclaimer"/plain/end' in line,
                  f"server: {name}: where the signature went: {line}")
        delivered = outbound / name
        if check(delivered.exists(), f"server: {name} not delivered"):
            check(b"ZodoReport" not in delivered.read_bytes(),
                  f"server: the hook's report reached {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        data = tmp / "data"
        r = subprocess.run([args.zodo, "init", "--sample", str(data)], capture_output=True,
                           text=True)
        check(r.returncode == 0, f"init: {r.stderr}")
        # Without a marker key a server takes the processed marker on its
        # presence, as servers before the keyed proof did: the "marked" mails
        # then show the OtherServer line.
        (data / "marker.key").unlink(missing_ok=True)
        check_sign(args.zodo, data, tmp)
        check_automatic(args.zodo, data, tmp)
        check_server(args.zodo, data)
    if FAILURES:
        print(f"{len(FAILURES)} failures", file=sys.stderr)
        return 1
    print("message lines checked")
    return 0


sys.exit(main())
