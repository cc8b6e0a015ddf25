#!/usr/bin/env python3
"""`zodo milter` behind a real Postfix (tests/scripts/postfix_fixture.py).

Messages go in by SMTP (smtplib) on the milter's port, several connections
at once, and one by Postfix's sendmail(1); the sink keeps what Postfix
relays. For every message:
  - it arrives, to the envelope recipients it was sent to;
  - Python's `email` parses it without a defect the original lacked;
  - nothing is lost: every header field name, the words of every text part
    in order, every attachment byte for byte;
  - a body the hook did not change arrives byte for byte; a body it
    changed carries the processed marker and the sample's signature;
  - an S/MIME signed message keeps its signed body (openssl verifies it
    when openssl is there);
  - a second pass through the same Postfix (the marker) changes nothing.
The milter signs only the organisation's own mail (--sign-only
authenticated,127.0.0.1/32): a message submitted with SMTP authentication
from another address is signed; one from that address on the port without
authentication, claiming an internal sender, arrives unchanged, the reason
logged.
A message over the milter's size limit, and one whose hook runs past the
time limit (mail.box locked), arrive unchanged, the reason logged. Then the milter stops on SIGTERM (exit 0), and a message sent while it is
down still arrives unchanged (milter_default_action = accept).
Exit 77 (CTest: skipped) when Postfix or libmilter is not installed.
"""

import argparse
import concurrent.futures
import email
import email.policy
import json
import os
import re
import shutil
import smtplib
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import postfix_fixture  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
WAIT = 60
TIME_LIMIT = 3  # the milter's --timeout in this test
# What the sample's signature puts into a signed body.
SIGNED_MARKS = ("Kind regards", "confidential")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def crlf(data):
    return re.sub(rb"\r?\n", b"\r\n", data)


def split(data):
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return data, b""
    return data[:end + 2], data[end + 4:]


def header_fields(data):
    """(lower-case name, unfolded value) of the top-level header."""
    head, _ = split(data)
    fields = []
    for line in head.split(b"\r\n"):
        if not line:
            continue
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1][1] += b" " + line.strip()
        else:
            name, _, value = line.partition(b":")
            fields.append([name.strip().lower(), value.strip()])
    return [(n.decode("latin-1"), v) for n, v in fields]


def with_header(data, name, value):
    return ("%s: %s\r\n" % (name, value)).encode() + data


def set_from(data, address):
    head, body = split(data)
    head = re.sub(rb"(?im)^From:[^\r\n]*", b"From: " + address.encode(), head, count=1)
    return head + b"\r\n" + body


def defects(msg):
    found = set()
    for part in msg.walk():
        found.update(type(d).__name__ for d in part.defects)
    return found


def words(text):
    text = re.sub(r"<[^>]*>", " ", text)
    return re.findall(r"\w+", text)


def is_subsequence(small, big):
    it = iter(big)
    return all(any(w == b for b in it) for w in small)


def leaves(msg):
    return [p for p in msg.walk() if not p.is_multipart()]


def text_of(part):
    try:
        return part.get_content()
    except Exception:  # an unknown charset: the raw text will do
        return part.get_payload(decode=True).decode("latin-1")


def check_nothing_lost(name, original, arrived):
    po = email.message_from_bytes(original, policy=email.policy.default)
    pa = email.message_from_bytes(arrived, policy=email.policy.default)
    new = defects(pa) - defects(po)
    check(not new, "%s: defects %s" % (name, sorted(new)))
    fa = [n for n, _ in header_fields(arrived)]
    # Postfix removes Return-Path (final delivery adds it) and Bcc.
    # Bcc never goes out; the engine's request fields are dropped on purpose.
    dropped = {"bcc", "return-path", "lookupfieldevaluate", "lkreloadcache"}
    for field in {n for n, _ in header_fields(original)} - dropped:
        count = [n for n, _ in header_fields(original)].count(field)
        check(fa.count(field) >= count, "%s: header field %s lost" % (name, field))
    arrived_leaves = leaves(pa)
    for part in leaves(po):
        if part.get_content_maintype() == "text" and not part.get_filename():
            wanted = words(text_of(part))
            same_type = [p for p in arrived_leaves
                         if p.get_content_type() == part.get_content_type()]
            check(any(is_subsequence(wanted, words(text_of(p))) for p in same_type),
                  "%s: the text of a %s part is not all there" % (name, part.get_content_type()))
        else:
            payload = part.get_payload(decode=True)
            check(any(p.get_payload(decode=True) == payload for p in arrived_leaves),
                  "%s: part %s (%s) lost" % (name, part.get_filename(),
                                             part.get_content_type()))


def verify_smime(data):
    if shutil.which("openssl") is None:
        return True
    with tempfile.NamedTemporaryFile(suffix=".eml") as f:
        f.write(data)
        f.flush()
        run = subprocess.run(["openssl", "smime", "-verify", "-noverify", "-in", f.name,
                              "-out", os.devnull], capture_output=True)
    return run.returncode == 0


# A client outside the networks the milter trusts.
OUTSIDE = "127.0.0.2"


def submit(port, sender, recipients, data, source=None, login=None):
    with smtplib.SMTP("127.0.0.1", port, timeout=WAIT,
                      source_address=(source, 0) if source else None) as smtp:
        if login:
            smtp.login(login, postfix_fixture.SUBMISSION_PASSWORD)
        smtp.sendmail(sender, recipients, data)


def test_id(arrival):
    for n, v in header_fields(arrival.data):
        if n == "x-zodo-test":
            return v.decode()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    parser.add_argument("--mail", required=True, help="tests/data/mail")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    why = postfix_fixture.missing_requirement(args.zodo)
    if why:
        print("SKIP:", why)
        return 77

    def read(path):
        with open(path, "rb") as f:
            return crlf(f.read())

    ann = "ann.lee@acme.example"
    html = set_from(read(os.path.join(args.mail, "06_mixed_attachment.eml")),
                    "Ann Lee <%s>" % ann)
    smime = read(os.path.join(args.mail, "37_smime_signed_openssl.eml"))
    stranger = (b"From: Stranger <stranger@elsewhere.example>\r\n"
                b"To: Customer <someone@example.org>\r\nSubject: Hello\r\n"
                b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                b"A message from a sender with no configuration.\r\n")
    # A part labelled "binary" is not for SMTP: the outbound conversion
    # sends it base64, so the body comes back changed (a body replaced
    # through a real Postfix, whatever the hook does).
    binary = (b"From: Ann Lee <ann.lee@acme.example>\r\nTo: Bob <bob@example.org>\r\n"
              b"Subject: Figures\r\nMIME-Version: 1.0\r\n"
              b"Content-Type: multipart/mixed; boundary=\"bb\"\r\n\r\n"
              b"--bb\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe figures.\r\n"
              b"--bb\r\nContent-Type: application/octet-stream; name=\"f.bin\"\r\n"
              b"Content-Disposition: attachment; filename=\"f.bin\"\r\n"
              b"Content-Transfer-Encoding: binary\r\n\r\n"
              b"raw figures 1 2 3\r\n--bb--\r\n")
    # Request fields from SMTP never reach the engine: the template in the
    # subject stays as written.
    request = (b"From: Ann Lee <ann.lee@acme.example>\r\nTo: Bob <bob@example.org>\r\n"
               b"Subject: Figures (!field name=Principal !)\r\n"
               b"LookupFieldEvaluate: Subject\r\nLKReloadCache: 1\r\n"
               b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
               b"The figures.\r\n")
    cases = {
        "request-fields": (ann, ["bob@example.org"], request),
        "binary-part": (ann, ["bob@example.org"], binary),
        "new": (ann, ["someone@example.org"], read(os.path.join(EXAMPLES, "mail", "plain.eml"))),
        "reply": ("bob.ngata@acme.example", ["someone@example.org", "other@example.org"],
                  read(os.path.join(EXAMPLES, "mail", "reply.eml"))),
        "html-attachment": (ann, ["bob@example.org"], html),
        "smime": ("ann@acme.example", ["bob@partner.example"], smime),
        "no-config": ("stranger@elsewhere.example", ["someone@example.org"], stranger),
    }
    # More of the same at once: the milter serves many connections.
    for i in range(12):
        sender, rcpts, data = cases["new" if i % 2 else "reply"]
        cases["load-%d" % i] = (sender, rcpts, data)

    with postfix_fixture.Setup(args.zodo, keep=args.keep, submission=True,
                               milter_args=["--max-size", "1", "--timeout", str(TIME_LIMIT),
                                            "--sign-only", "authenticated,127.0.0.1/32"]) \
            as setup:
        try:
            run_checks(setup, cases, ann)
        finally:
            if failures:
                print("---- milter log\n" + setup.milter_output()[-6000:])
                print("---- postfix log\n" + setup.postfix_log()[-6000:])
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all milter checks passed")
    return 0


def run_checks(setup, cases, ann):
    sink = setup.sink
    sent = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        jobs = []
        for name, (sender, rcpts, data) in cases.items():
            sent[name] = with_header(data, "X-Zodo-Test", name)
            jobs.append(pool.submit(submit, setup.milter_port, sender, rcpts, sent[name]))
        for job in jobs:
            job.result()
    # The non-SMTP path (non_smtpd_milters).
    sender, rcpts, data = cases["new"]
    sent["pickup"] = with_header(data, "X-Zodo-Test", "pickup")
    setup.sendmail(sender, rcpts, sent["pickup"])
    cases["pickup"] = (sender, rcpts, data)

    arrived = {}
    for name in sent:
        a = sink.wait_for(lambda x, n=name: test_id(x) == n, WAIT)
        if not check(a is not None, "%s: did not arrive" % name):
            continue
        arrived[name] = a
        sender, rcpts, _ = cases[name]
        check(sorted(r.strip("<>") for r in a.recipients) == sorted(rcpts),
              "%s: recipients %s" % (name, a.recipients))
        check_nothing_lost(name, sent[name], a.data)
        marked = any(n == "x-lkesigprocessed" for n, _ in header_fields(a.data))
        body_changed = split(a.data)[1] != split(sent[name])[1]
        print("%-16s marker=%s body %s" % (name, marked, "changed" if body_changed else "as sent"))
        if name == "binary-part":
            parsed = email.message_from_bytes(a.data, policy=email.policy.default)
            cte = [p.get("Content-Transfer-Encoding", "") for p in parsed.walk()]
            check(body_changed and "base64" in cte and "binary" not in cte,
                  "binary-part: the binary part did not go out base64")
        elif name.split("-")[0] in ("new", "reply", "html", "load", "pickup"):
            # Senders of the sample configuration: signed.
            check(marked, "%s: not marked as processed" % name)
            check(body_changed, "%s: not signed (the body is as sent)" % name)
            parsed = email.message_from_bytes(a.data, policy=email.policy.default)
            texts = [p.get_content() for p in parsed.walk()
                     if p.get_content_maintype() == "text"
                     and p.get_content_disposition() != "attachment"]
            check(texts and all(any(m in t for m in SIGNED_MARKS) for t in texts),
                  "%s: a text part without the signature" % name)
    if "request-fields" in arrived:
        fields = header_fields(arrived["request-fields"].data)
        subjects = [v for n, v in fields if n == "subject"]
        check(subjects and b"(!field name=Principal !)" in subjects[0],
              "request-fields: the subject's template was expanded: %r" % subjects)
        check(not any(n in ("lookupfieldevaluate", "lkreloadcache") for n, _ in fields),
              "request-fields: request fields went on to the recipient")
    if "smime" in arrived:
        check(split(arrived["smime"].data)[1] == split(sent["smime"])[1],
              "smime: the signed body changed")
        check(verify_smime(arrived["smime"].data), "smime: openssl does not verify it")
    if "no-config" in arrived:
        check(split(arrived["no-config"].data)[1] == split(sent["no-config"])[1],
              "no-config: body changed for a sender with no configuration")
    if "new" in arrived and "pickup" in arrived:
        check(split(arrived["new"].data)[1] == split(arrived["pickup"].data)[1],
              "pickup: the non-SMTP path treats the message differently")
    # One console line per message that passed the hook, with the add-in's
    # outcome under Postfix's queue id.
    signed = [n for n in arrived if n.split("-")[0] in ("new", "reply", "html", "load", "pickup")]
    lines = re.findall(r"zodo milter: [0-9A-Za-z]+: Processed, from=<[^>]*>, .*, time=\d+us",
                       setup.milter_output())
    check(len(lines) >= len(signed),
          "milter: %d Processed lines for %d signed messages" % (len(lines), len(signed)))

    check_submission_only(setup, cases)

    # Too large for the milter (--max-size 1): accepted unchanged, said why.
    sender, rcpts, data = cases["new"]
    head, body = split(data)
    big = with_header(head + b"\r\n" + body + (b"0123456789abcdef" * 4 + b"\r\n") * 18000,
                      "X-Zodo-Test", "too-large")
    submit(setup.milter_port, sender, rcpts, big)
    a = sink.wait_for(lambda x: test_id(x) == "too-large", WAIT)
    if check(a is not None, "too-large: did not arrive"):
        check(split(a.data)[1] == split(big)[1], "too-large: body changed")
        check(not any(n == "x-lkesigprocessed" for n, _ in header_fields(a.data)),
              "too-large: passed the hook")
        check("accepted unchanged: larger than the size limit" in setup.milter_output(),
              "too-large: no log line saying why")

    # A hook that takes too long (mail.box locked by another writer for
    # longer than the time limit): the message goes on unchanged at the
    # limit; the hook's work finishes in the background once the lock is
    # gone, and its note leaves mail.box (checked at the end).
    slow = with_header(data, "X-Zodo-Test", "slow-hook")
    lock = sqlite3.connect(os.path.join(setup.data, "mail.box"), isolation_level=None,
                           timeout=30)
    try:
        lock.execute("BEGIN EXCLUSIVE")
        started = time.monotonic()
        submit(setup.milter_port, sender, rcpts, slow)
        a = sink.wait_for(lambda x: test_id(x) == "slow-hook", WAIT)
        waited = time.monotonic() - started
        time.sleep(max(0.0, TIME_LIMIT + 3 - waited))
    finally:
        lock.execute("ROLLBACK")
        lock.close()
    if check(a is not None, "slow-hook: did not arrive"):
        check(split(a.data)[1] == split(slow)[1], "slow-hook: body changed")
        check(not any(n == "x-lkesigprocessed" for n, _ in header_fields(a.data)),
              "slow-hook: changed although past the time limit")
        check(waited < TIME_LIMIT + 10, "slow-hook: took %.1f s" % waited)
        check("the hook passed the time limit of %d seconds" % TIME_LIMIT
              in setup.milter_output(), "slow-hook: no log line saying why")
    deadline = time.monotonic() + WAIT
    while ("a message past the time limit has finished" not in setup.milter_output()
           and time.monotonic() < deadline):
        time.sleep(0.2)
    check("a message past the time limit has finished" in setup.milter_output(),
          "slow-hook: the background work never finished")

    # Second pass: what arrived goes through once more and stays as it is.
    for name in ("new", "reply", "html-attachment", "smime", "no-config", "binary-part"):
        if name not in arrived:
            continue
        first = arrived[name].data.replace(b"X-Zodo-Test: " + name.encode(),
                                           b"X-Zodo-Test: again-" + name.encode(), 1)
        sender, rcpts, _ = cases[name]
        submit(setup.milter_port, sender, rcpts, first)
        a = sink.wait_for(lambda x, n=name: test_id(x) == "again-" + n, WAIT)
        if not check(a is not None, "again-%s: did not arrive" % name):
            continue
        check(split(a.data)[1] == split(first)[1], "again-%s: body changed" % name)
        before = [f for f in header_fields(first) if f[0] != "received"]
        after = [f for f in header_fields(a.data) if f[0] != "received"]
        check(before == after, "again-%s: header changed:\n%s\n%s" % (name, before, after))

    # SIGTERM: the milter stops cleanly; mail still flows, unchanged.
    code = setup.stop_milter()
    check(code == 0, "the milter ended with %s on SIGTERM" % code)
    check("zodo milter: stopped" in setup.milter_output(), "no stop line in the milter log")
    # Under ThreadSanitizer (scripts/test.sh) a data race is a failure.
    check("WARNING: ThreadSanitizer" not in setup.milter_output(),
          "ThreadSanitizer reported a race in the milter (see its log)")
    sender, rcpts, data = cases["new"]
    down = with_header(data, "X-Zodo-Test", "milter-down")
    submit(setup.milter_port, sender, rcpts, down)
    a = sink.wait_for(lambda x: test_id(x) == "milter-down", WAIT)
    if check(a is not None, "milter-down: did not arrive"):
        check(split(a.data)[1] == split(down)[1], "milter-down: body changed")
        check(not any(n == "x-lkesigprocessed" for n, _ in header_fields(a.data)),
              "milter-down: marker without the milter")

    # Every note went back out of mail.box.
    listing = subprocess.run([setup.zodo, "--data", setup.data, "db", "export", "mail.box"],
                             capture_output=True, text=True)
    if check(listing.returncode == 0, "cannot list mail.box: " + listing.stderr):
        left = json.loads(listing.stdout)["documents"]
        check(not left, "%d note(s) left in mail.box" % len(left))


def check_submission_only(setup, cases):
    """Signed when submitted with authentication; unchanged when the same
    mail comes from outside the trusted networks without it."""
    sender, rcpts, data = cases["new"]
    submitted = with_header(data, "X-Zodo-Test", "submitted-auth")
    submit(setup.submission_port, sender, rcpts, submitted, source=OUTSIDE, login="ann")
    a = setup.sink.wait_for(lambda x: test_id(x) == "submitted-auth", WAIT)
    if check(a is not None, "submitted-auth: did not arrive"):
        check(any(n == "x-lkesigprocessed" for n, _ in header_fields(a.data)),
              "submitted-auth: not marked as processed")
        check(split(a.data)[1] != split(submitted)[1],
              "submitted-auth: an authenticated submission was not signed")
    # Port 25 from the Internet, claiming a colleague: not ours to sign.
    claim = with_header(data, "X-Zodo-Test", "outside-claim")
    submit(setup.milter_port, sender, rcpts, claim, source=OUTSIDE)
    a = setup.sink.wait_for(lambda x: test_id(x) == "outside-claim", WAIT)
    if check(a is not None, "outside-claim: did not arrive"):
        check(split(a.data)[1] == split(claim)[1],
              "outside-claim: mail from outside was signed")
        check(not any(n == "x-lkesigprocessed" for n, _ in header_fields(a.data)),
              "outside-claim: mail from outside passed the hook")
        check("accepted unchanged: not submitted by an authenticated session or a listed "
              "network (client %s)" % OUTSIDE in setup.milter_output(),
              "outside-claim: no log line saying why")


if __name__ == "__main__":
    sys.exit(main())
