#!/usr/bin/env python3
"""Checks `zodo server`, `zodo console` and `zodo sign` as an administrator
uses them.

1. Crash safety: messages dropped into inbound/ while the server is killed
   (SIGKILL) at random points and restarted are all delivered to outbound/
   under their own names, none lost, none left in inbound/ or failed/.
2. Two servers on one data directory with two router threads each, reloads
   asked in between through the console: every message delivered exactly
   once, each carrying one X-LKeSigProcessed header; the servers' own
   counts add up.
3. The console: show stat LMS, tell zodo refresh, an unknown command, quit.
4. A message delivered by one zodo server and fed into a second one is
   skipped there as OtherServer.
5. Files that are not mail (empty, a picture, plain text, a header
   without any message field) are moved to failed/ with their reasons; the
   real mail beside them is delivered.
6. show stat: counts per configuration and outcome, and the median and
   worst time per message of the last minute.
"""
import argparse
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def message(i):
    return (
        f"From: Ann Lee <ann@acme.example>\r\n"
        f"To: someone@example.org\r\n"
        f"Subject: message {i}\r\n"
        f"Message-ID: <m{i}@acme.example>\r\n"
        f"MIME-Version: 1.0\r\n"
        f"Content-Type: text/plain; charset=us-ascii\r\n"
        f"\r\n"
        f"Body of message {i}.\r\n"
    ).encode()


def drop(data, names):
    inbound = data / "inbound"
    inbound.mkdir(parents=True, exist_ok=True)
    for name in names:
        i = int(name.split("-")[1].split(".")[0])
        temporary = inbound / ("." + name + ".tmp")
        temporary.write_bytes(message(i))
        os.rename(temporary, inbound / name)


def make_data(zodo, data):
    # `zodo init` where it exists; older hosts create the directory
    # themselves from the sample.
    if subprocess.run([zodo, "init", str(data)], capture_output=True).returncode != 0:
        subprocess.run([zodo, "--data", str(data), "router"], capture_output=True)
    data.mkdir(exist_ok=True)


def start(zodo, data, threads=2, extra=()):
    # The console goes to a file: a pipe nobody reads would stop the server.
    log = open(data.parent / (data.name + f"-{time.monotonic_ns()}.out"), "w+b")
    process = subprocess.Popen(
        [zodo, "--data", str(data), "server", "--threads", str(threads), "--no-stdin", *extra],
        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    process.log = log
    return process


def console(zodo, data, command):
    r = subprocess.run([zodo, "--data", str(data), "console", command],
                       capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout


def wait_console(zodo, data):
    for _ in range(300):
        if console(zodo, data, "show stat LMS")[0] == 0:
            return True
        time.sleep(0.05)
    return False


def waiting(data):
    inbound = data / "inbound"
    work = inbound / ".work"
    left = [p for p in inbound.iterdir() if p.is_file() and not p.name.startswith(".")]
    return len(left) + (len(list(work.iterdir())) if work.exists() else 0)


def wait_empty(data, timeout=300):
    end = time.time() + timeout
    while time.time() < end:
        if waiting(data) == 0:
            return True
        time.sleep(0.1)
    return False


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)
    process.log.seek(0)
    return process.returncode, process.log.read().decode(errors="replace")


def delivered_count(output):
    for line in output.splitlines():
        if "stopped after" in line:
            return int(line.split("stopped after")[1].split()[0])
    return -1


def crash_safety(zodo, root):
    data = root / "crash"
    make_data(zodo, data)
    names = [f"msg-{i}.eml" for i in range(1500)]
    drop(data, names)
    rng = random.Random(7)
    kills_mid_stream = 0
    for _ in range(4):
        server = start(zodo, data)
        time.sleep(rng.uniform(0.3, 1.5))
        server.kill()
        server.wait()
        kills_mid_stream += waiting(data) > 0
    check(kills_mid_stream > 0, "crash: some kills hit a server with mail in progress")
    server = start(zodo, data)
    # Up before it is asked to stop: the kills may already have left
    # nothing to drain, and a stop before the program has even started
    # its main function is the end of the process, not a clean stop.
    check(wait_console(zodo, data), "crash: console answers after restart")
    check(wait_empty(data), "crash: inbound drained after restart")
    rc, out = stop(server)
    check(rc == 0, f"crash: clean stop ({rc})")
    outbound = sorted(p.name for p in (data / "outbound").iterdir() if not p.name.startswith("."))
    check(outbound == sorted(names), f"crash: all {len(names)} delivered, got {len(outbound)}")
    check(not any((data / "failed").iterdir()), "crash: nothing failed")
    for name in names[:20]:
        text = (data / "outbound" / name).read_bytes()
        i = name.split("-")[1].split(".")[0]
        check(f"<m{i}@acme.example>".encode() in text, f"crash: {name} is its own message")


def two_servers(zodo, root):
    data = root / "pair"
    make_data(zodo, data)
    names = [f"msg-{i}.eml" for i in range(1000)]
    a = start(zodo, data, 2)
    check(wait_console(zodo, data), "pair: console answers")
    b = start(zodo, data, 2, ("--task", "Router"))
    for k in range(0, len(names), 100):
        drop(data, names[k:k + 100])
        console(zodo, data, "tell zodo refresh")
    check(wait_empty(data), "pair: inbound drained")
    rc_a, out_a = stop(a)
    rc_b, out_b = stop(b)
    check(rc_a == 0 and rc_b == 0, "pair: clean stops")
    outbound = [p for p in (data / "outbound").iterdir() if not p.name.startswith(".")]
    check(sorted(p.name for p in outbound) == sorted(names),
          f"pair: every message delivered once ({len(outbound)})")
    for p in outbound:
        if p.read_bytes().count(b"X-LKeSigProcessed:") != 1:
            check(False, f"pair: {p.name} marked once")
            break
    total = delivered_count(out_a) + delivered_count(out_b)
    check(total == len(names), f"pair: counts add up ({total})")


def console_commands(zodo, root):
    data = root / "console"
    make_data(zodo, data)
    server = start(zodo, data, 1)
    check(wait_console(zodo, data), "console: answers")
    drop(data, ["msg-1.eml"])
    check(wait_empty(data), "console: message delivered")
    rc, out = console(zodo, data, "show stat LMS")
    check(rc == 0 and "LMS.Processes.Router.Total = 1" in out, f"console: statistics\n{out}")
    rc, out = console(zodo, data, "tell zodo refresh")
    check(rc == 0 and "reload" in out, f"console: refresh\n{out}")
    rc, out = console(zodo, data, "tell zodo loadini")
    check(rc == 0 and "re-read" in out, "console: loadini")
    rc, out = console(zodo, data, "bogus")
    check(rc == 0 and "commands:" in out, "console: help for an unknown command")
    sock = data / "console.sock"
    check(sock.exists() and (sock.stat().st_mode & 0o077) == 0, "console: owner-only socket")
    rc, _ = console(zodo, data, "quit")
    check(rc == 0, "console: quit accepted")
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        check(False, "console: quit stops the server")
    check(server.returncode == 0, "console: server exit status 0")
    # The delivered message, signed again by a second server of the same
    # organisation (it shares the marker key), is skipped.
    second = root / "second"
    make_data(zodo, second)
    key = data / "marker.key"
    if key.exists():
        (second / "marker.key").unlink(missing_ok=True)
        (second / "marker.key").write_bytes(key.read_bytes())
        os.chmod(second / "marker.key", 0o600)
    r = subprocess.run([zodo, "--data", str(second), "sign", str(data / "outbound" / "msg-1.eml")],
                       capture_output=True, text=True)
    check(r.returncode == 0 and "msg-1.eml: OtherServer" in r.stderr,
          f"second server: OtherServer\n{r.stderr}")


def failed_message(zodo, root):
    data = root / "failed"
    make_data(zodo, data)
    inbound = data / "inbound"
    inbound.mkdir(parents=True, exist_ok=True)
    (inbound / "broken.eml").mkdir()  # a folder is ignored, not taken
    junk = {
        "empty.eml": (b"", "empty"),
        "logo.png": (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", "header field"),
        "notes.txt": (b"Remember to call Bob.\nAnd the bank.\n", "header field"),
        "fields.eml": (b"X-Foo: 1\n\nbody\n", "none of"),
    }
    for name, (content, _) in junk.items():
        (inbound / name).write_bytes(content)
    (inbound / "msg-1.eml").write_bytes(message(1))
    server = start(zodo, data, 1)
    check(wait_empty(data, 120), "failed: inbound/ emptied")
    stop(server)
    for name, (_, reason) in junk.items():
        why = data / "failed" / (name + ".reason")
        check((data / "failed" / name).exists() and why.exists()
              and reason in why.read_text(errors="replace"),
              f"failed: {name} moved to failed/ with its reason")
        check(not (data / "outbound" / name).exists(), f"failed: {name} was delivered")
    check((data / "outbound" / "msg-1.eml").exists(), "failed: the real mail is delivered")
    check((inbound / "broken.eml").is_dir(), "failed: folders in inbound/ are left alone")


def statistics(zodo, root):
    """show stat: counts per configuration and outcome, the last minute's times."""
    data = root / "statistics"
    r = subprocess.run([zodo, "init", "--sample", str(data)], capture_output=True)
    check(r.returncode == 0, "statistics: init --sample")
    server = start(zodo, data, 1)
    check(wait_console(zodo, data), "statistics: console answers")
    inbound = data / "inbound"
    inbound.mkdir(parents=True, exist_ok=True)
    senders = ["Ann Lee <ann.lee@acme.example>", "Ann Lee <ann.lee@acme.example>",
               "Bob Ngata <bob.ngata@acme.example>", "Stranger <stranger@elsewhere.example>"]
    for i, sender in enumerate(senders):
        text = message(i).replace(b"Ann Lee <ann@acme.example>", sender.encode())
        (inbound / f".m{i}.tmp").write_bytes(text)
        os.rename(inbound / f".m{i}.tmp", inbound / f"m{i}.eml")
    check(wait_empty(data, 120), "statistics: messages delivered")
    rc, out = console(zodo, data, "show stat LMS")
    stats = dict(re.findall(r"^\s*LMS\.(\S.*?) = (-?\d+)\s*$", out, re.M))
    wanted = {
        "Configurations.Customer Facing.Processed": "2",
        "Configurations.Customer Facing.Total": "2",
        "Configurations.DEFAULT.Processed": "1",
        "Configurations.External disclaimer.Processed": "3",
        "Processed": "3",
        "NotInternal": "1",
        "Total": "4",
        "Time.LastMinute.Messages": "4",
    }
    for name, value in wanted.items():
        check(stats.get(name) == value, f"statistics: LMS.{name} = {stats.get(name)}, not {value}")
    median, worst = int(stats.get("Time.LastMinute.MedianUs", "0")), \
        int(stats.get("Time.LastMinute.WorstUs", "0"))
    check(0 < median <= worst, f"statistics: median {median} and worst {worst} of the last minute")
    stop(server)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        crash_safety(args.zodo, root)
        two_servers(args.zodo, root)
        console_commands(args.zodo, root)
        failed_message(args.zodo, root)
        statistics(args.zodo, root)
    print(f"{0 if FAILURES else 1} passed, {len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
