#!/usr/bin/env python3
"""Faults of the store while mail flows (notes/store/fault_injection.h).

`zodo server` runs with ZODO_STORE_FAULTS naming a control file; each phase
writes one fault into it, drops mail into inbound/, then clears the fault.
For every phase:
  - no message is lost or half-written: each one ends in outbound/ exactly
    once, whole (its own Message-ID and body), and no temporary file stays;
  - where the fault holds mail back (mail.box cannot be written, outbound/
    is full), nothing leaves while it lasts: the messages wait in inbound/
    (and mail.box), and the console says so once for the whole fault, with
    what to do, and once more when mail flows again;
  - where the hook's own databases fail (zodo.nsf, names.nsf), the message
    leaves as it came or signed, never damaged, and the service goes on.
A reload while the configuration database fails leaves the cache
incomplete; once the fault has passed it is loaded whole again. mail.box is
empty at the end. Then, when Postfix is installed, the same for
`zodo milter`: while mail.box cannot be written every message goes on
unchanged; afterwards they are signed again.
"""
import argparse
import email
import email.policy
import os
import pathlib
import signal
import smtplib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

FAILURES = []
PASSED = [0]
HELD_LINE = "not delivered yet"
AGAIN_LINE = "delivery works again"


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)
    else:
        PASSED[0] += 1
    return condition


def message(tag):
    return (f"From: Ann Lee <ann.lee@acme.example>\r\nTo: someone@example.org\r\n"
            f"Subject: {tag}\r\nMessage-ID: <{tag}@acme.example>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=us-ascii\r\n\r\nBody of {tag}.\r\n").encode()


def console_text(data):
    try:
        return (data / "console.log").read_text(errors="replace")
    except OSError:
        return ""


def waiting(data, names):
    inbound = data / "inbound"
    work = inbound / ".work"
    here = {p.name for p in inbound.iterdir() if p.is_file()}
    claimed = {p.name.split(".", 1)[1] for p in work.iterdir() if p.is_file()}
    return [n for n in names if n in here or n in claimed]


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def mailbox_notes(zodo, data):
    r = subprocess.run([zodo, "--data", str(data), "db", "export", "mail.box"],
                       capture_output=True, text=True)
    return r.stdout.count('"items"') if r.returncode == 0 else -1


# name, fault, whether mail waits while it lasts
PHASES = [
    ("mail.box I/O error", "ioerr mail.box write", True),
    ("mail.box disk full", "full mail.box write", True),
    ("mail.box locked", "locked mail.box any", True),
    ("mail.box busy for a moment", "busy mail.box write 40", False),
    ("outbound/ full", "full outbound write", True),
    ("zodo.nsf busy", "busy zodo.nsf read", False),
    ("names.nsf I/O error", "ioerr names.nsf any", False),
]


def server_phases(zodo, root):
    data = root / "server"
    subprocess.run([zodo, "init", "--sample", str(data)], check=True, capture_output=True)
    control = root / "faults.ctl"
    control.write_text("")
    env = dict(os.environ, ZODO_STORE_FAULTS=str(control))
    log = open(root / "server.out", "w+b")
    server = subprocess.Popen([zodo, "--data", str(data), "server", "--threads", "2",
                               "--no-stdin"], stdout=log, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, env=env)
    check(wait_for(lambda: (data / "console.sock").exists(), 30), "server: started")
    inbound = data / "inbound"
    outbound = data / "outbound"
    for index, (what, fault, holds) in enumerate(PHASES):
        names = [f"p{index}-{i}.eml" for i in range(5)]
        held_before = console_text(data).count(HELD_LINE)
        again_before = console_text(data).count(AGAIN_LINE)
        control.write_text(fault + "\n")
        time.sleep(0.2)
        for name in names:
            (inbound / ("." + name)).write_bytes(message(name[:-4]))
            os.rename(inbound / ("." + name), inbound / name)
        if holds:
            time.sleep(3)
            check(not any((outbound / n).exists() for n in names),
                  f"{what}: nothing left while the fault lasted")
            check(sorted(waiting(data, names)) == sorted(names),
                  f"{what}: every message waits in inbound/ ({waiting(data, names)})")
            said = console_text(data).count(HELD_LINE) - held_before
            check(said == 1, f"{what}: said once on the console, not {said} times")
        control.write_text("")
        check(wait_for(lambda: all((outbound / n).exists() for n in names), 30),
              f"{what}: every message delivered once the fault ended")
        for n in names:
            path = outbound / n
            if not path.exists():
                continue
            msg = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
            check(msg["Message-ID"] == f"<{n[:-4]}@acme.example>", f"{what}: {n} is whole")
            body = msg.get_body(("plain",))
            check(body is not None and f"Body of {n[:-4]}." in body.get_content(),
                  f"{what}: {n} keeps its text")
        if holds:
            check(wait_for(lambda: console_text(data).count(AGAIN_LINE) > again_before, 10),
                  f"{what}: the console says when mail flows again")
    # The configuration database fails while the cache is loaded again: the
    # mail goes on (as it came, or signed with what could be read), and once
    # the fault has passed the cache is loaded whole again, so the
    # disclaimer comes back without waiting for a configuration change.
    subprocess.run([zodo, "--data", str(data), "console", "tell zodo refresh"],
                   capture_output=True, timeout=30)
    control.write_text("ioerr zodo.nsf any\n")
    time.sleep(0.2)
    for name in ("reload-0.eml", "reload-1.eml"):
        (inbound / ("." + name)).write_bytes(message(name[:-4]))
        os.rename(inbound / ("." + name), inbound / name)
    check(wait_for(lambda: (outbound / "reload-1.eml").exists(), 30),
          "reload under a fault: the mail went on")
    control.write_text("")
    time.sleep(6)
    (inbound / ".reload-2.eml").write_bytes(message("reload-2"))
    os.rename(inbound / ".reload-2.eml", inbound / "reload-2.eml")
    check(wait_for(lambda: (outbound / "reload-2.eml").exists(), 30),
          "reload under a fault: mail after it delivered")
    line = [ln for ln in console_text(data).splitlines() if "reload-2.eml:" in ln]
    check(line and "External disclaimer" in line[-1],
          f"reload under a fault: the cache is whole again afterwards ({line})")
    check("loading the cache again" in console_text(data),
          "reload under a fault: the console says the cache is loaded again")

    check(not [p for p in outbound.iterdir() if p.name.startswith(".")],
          "no temporary file left in outbound/")
    total = sum(1 for p in outbound.iterdir() if not p.name.startswith("."))
    check(total == 5 * len(PHASES) + 3, f"each message delivered exactly once ({total})")
    check(wait_for(lambda: mailbox_notes(zodo, data) == 0, 10), "mail.box is empty at the end")
    text = console_text(data)
    check("free space on the disk of outbound/" in text, "the console says what to do")
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=60)
    check(server.returncode == 0, f"server: clean stop ({server.returncode})")


def milter_phases(zodo, root):
    import postfix_fixture
    why = postfix_fixture.missing_requirement(zodo)
    if why:
        print("milter phases skipped:", why)
        return
    control = root / "milter-faults.ctl"
    control.write_text("")
    os.environ["ZODO_STORE_FAULTS"] = str(control)
    try:
        with postfix_fixture.Setup(zodo) as setup:
            def send(tag):
                with smtplib.SMTP("127.0.0.1", setup.milter_port, timeout=60) as smtp:
                    smtp.sendmail("ann.lee@acme.example", ["someone@example.org"], message(tag))

            def arrived(tag):
                return setup.sink.wait_for(lambda a: f"<{tag}@acme.example>".encode() in a.data,
                                           60)
            control.write_text("ioerr mail.box write\n")
            for i in range(3):
                send(f"m-fault-{i}")
            for i in range(3):
                a = arrived(f"m-fault-{i}")
                if check(a is not None, f"milter: m-fault-{i} arrived during the fault"):
                    check(b"X-LKeSigProcessed" not in a.data and
                          f"Body of m-fault-{i}.".encode() in a.data,
                          f"milter: m-fault-{i} went on unchanged")
            control.write_text("")
            send("m-after")
            a = arrived("m-after")
            if check(a is not None, "milter: mail after the fault arrived"):
                check(b"X-LKeSigProcessed" in a.data, "milter: signed again after the fault")
            check(setup.milter.poll() is None, "milter: still running")
    finally:
        del os.environ["ZODO_STORE_FAULTS"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    parser.add_argument("--show", action="store_true", help="print the server's console")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="zodo-faults-") as tmp:
        root = pathlib.Path(tmp)
        os.chmod(root, 0o755)
        server_phases(args.zodo, root)
        milter_phases(args.zodo, root)
        if args.show:
            print(console_text(root / "server"))
        if FAILURES:
            print((root / "server.out").read_text(errors="replace")[-4000:])
            print(console_text(root / "server")[-6000:])
    print(f"{PASSED[0]} passed, {len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
