#!/usr/bin/env python3
"""Soak: two `zodo server` processes and `zodo milter` under a real Postfix
on one data directory for a set time, with configuration changes,
directory changes and `tell zodo refresh` in between. Not a test and not
run in CI: it prints figures over time, and the goal is that they stay
flat (resident memory, open descriptors) and that every message leaves.

    sudo python3 bench/soak.py --zodo build/host/zodo --minutes 60

Each interval it drops mails into inbound/ (both servers take them) and
sends mails through Postfix (the milter signs them); every --change-every
seconds it changes a configuration document, a person of the directory and
asks for a refresh, in turn. The server document names the server, so that
every cache rebuild writes its checksums into a document the change test
watches. Reported per sample: messages in and out so far, cache rebuilds
and detected configuration changes (from console.log), and for each
process its resident memory (kB) and open file descriptors. At the end:
whether every message arrived, and rebuilds per change.
"""

import argparse
import json
import os
import re
import smtplib
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "scripts"))
import postfix_fixture  # noqa: E402

SERVER = "CN=Mail1/O=Acme"


def proc_figures(pid):
    """(resident kB, open descriptors) of a running process, or (0, 0)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            rss = next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
        fds = len(os.listdir("/proc/%d/fd" % pid))
        return rss, fds
    except (OSError, StopIteration):
        return 0, 0


def import_json(zodo, data, document):
    path = os.path.join(data, "soak-import.json")
    with open(path, "w") as f:
        json.dump(document, f)
    subprocess.run([zodo, "--data", data, "db", "import", path], check=True,
                   capture_output=True)


def server_document(interval):
    return {"database": "zodo.nsf", "documents": [{"key": "soak/server", "items": [
        {"name": "Form", "type": "text", "value": "ServerConfig"},
        {"name": "ServerName", "type": "text", "value": SERVER},
        {"name": "RefreshCacheInterval", "type": "number", "value": interval},
        {"name": "CacheGroupsAndUsers", "type": "text", "value": "1"},
        {"name": "UserGroupRefreshCacheInterval", "type": "number", "value": 720},
        {"name": "FilterFormula", "type": "text", "value": ""}]}]}


def person_document(round_):
    return {"database": "names.nsf", "documents": [{"key": "soak/person", "items": [
        {"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist",
         "value": ["CN=Soak Person/O=Acme", "Soak Person"]},
        {"name": "InternetAddress", "type": "text", "value": "soak.person@acme.example"},
        {"name": "JobTitle", "type": "text", "value": "Round %d" % round_}]}]}


def load_mails():
    out = []
    for name in ("plain.eml", "reply.eml", "html-only.eml", "attachment.eml"):
        with open(os.path.join(ROOT, "examples", "mail", name), "rb") as f:
            out.append(f.read())
    return out


class LogCounter:
    """Counts lines of the console log that hold each pattern, across the
    log's starting over (console.log becomes console.log.1)."""

    def __init__(self, path, patterns):
        self.path = path
        self.counts = {p: 0 for p in patterns}
        self.inode = None
        self.offset = 0

    def _read(self, path, offset):
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read()
        end = data.rfind(b"\n") + 1  # whole lines only
        for line in data[:end].splitlines():
            for p in self.counts:
                if p in line:
                    self.counts[p] += 1
        return offset + end

    def update(self):
        try:
            inode = os.stat(self.path).st_ino
        except OSError:
            return self.counts
        if self.inode is not None and inode != self.inode:
            rotated = self.path + ".1"
            try:
                if os.stat(rotated).st_ino == self.inode:
                    self._read(rotated, self.offset)
            except OSError:
                pass
            self.offset = 0
        self.inode = inode
        self.offset = self._read(self.path, self.offset)
        return self.counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--sample-every", type=float, default=60, help="seconds")
    parser.add_argument("--change-every", type=float, default=120, help="seconds")
    parser.add_argument("--rate", type=int, default=4, help="mails per second, per path")
    args = parser.parse_args()
    why = postfix_fixture.missing_requirement(args.zodo)
    if why:
        print("cannot run:", why)
        return 1
    mails = load_mails()
    with postfix_fixture.Setup(args.zodo) as setup:
        data = setup.data
        import_json(args.zodo, data, server_document(60))
        log_path = os.path.join(data, "console.log")
        loaded, detected_pattern = b"RefreshCache-Cache Loaded", b"Changed detected in zodo database"
        log = LogCounter(log_path, (loaded, detected_pattern))
        servers = [subprocess.Popen([args.zodo, "--data", data, "server", "--no-stdin",
                                     "--threads", "2"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for _ in range(2)]
        procs = [("server1", servers[0].pid), ("server2", servers[1].pid),
                 ("milter", setup.milter.pid)]
        inbound = os.path.join(data, "inbound")
        outbound = os.path.join(data, "outbound")
        deadline = time.monotonic() + 30
        while not os.path.isdir(outbound) and time.monotonic() < deadline:
            time.sleep(0.1)  # the servers make their folders as they start
        dropped = sent = changes = 0
        start = time.monotonic()
        end = start + args.minutes * 60
        next_sample = start
        next_change = start + args.change_every
        header = "%7s %8s %8s %8s %8s %8s %8s" % ("min", "dropped", "delivrd", "sent",
                                                   "arrived", "rebuilds", "changes")
        for name, _ in procs:
            header += " %14s" % (name + " kB/fd")
        print(header, flush=True)
        smtp = None
        try:
            while True:
                now = time.monotonic()
                if now >= next_sample or now >= end:
                    counts = log.update()
                    line = "%7.1f %8d %8d %8d %8d %8d %8d" % (
                        (now - start) / 60, dropped, len(os.listdir(outbound)), sent,
                        len(setup.sink.arrivals), counts[loaded], counts[detected_pattern])
                    for _, pid in procs:
                        rss, fds = proc_figures(pid)
                        line += " %14s" % ("%d/%d" % (rss, fds))
                    print(line, flush=True)
                    next_sample += args.sample_every
                if now >= end:
                    break
                if now >= next_change:
                    kind = changes % 3
                    if kind == 0:
                        # A configuration change: the interval moves between
                        # 61 and 62 minutes (the cache's age never decides).
                        import_json(args.zodo, data, server_document(61 + (changes // 3) % 2))
                    elif kind == 1:
                        import_json(args.zodo, data, person_document(changes))
                    else:
                        subprocess.run([args.zodo, "--data", data, "console",
                                        "tell zodo refresh"], capture_output=True)
                    changes += 1
                    next_change += args.change_every
                for i in range(args.rate):
                    name = "soak-%07d.eml" % dropped
                    tmp = os.path.join(inbound, "." + name)
                    with open(tmp, "wb") as f:
                        f.write(mails[dropped % len(mails)])
                    os.rename(tmp, os.path.join(inbound, name))
                    dropped += 1
                    try:
                        if smtp is None:
                            smtp = smtplib.SMTP("127.0.0.1", setup.milter_port, timeout=60)
                        smtp.sendmail("ann.lee@acme.example", ["someone@example.org"],
                                      re.sub(rb"\r?\n", b"\r\n", mails[sent % len(mails)]))
                        sent += 1
                    except (smtplib.SMTPException, OSError) as e:
                        print("smtp: %s" % e, flush=True)
                        smtp = None
                log.update()
                time.sleep(1)
        finally:
            if smtp is not None:
                smtp.quit()
        # Let the last ones leave, then stop the servers.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and (
                len(os.listdir(outbound)) < dropped or len(setup.sink.arrivals) < sent):
            time.sleep(1)
        for server in servers:
            server.terminate()
        for server in servers:
            server.wait(timeout=60)
        delivered = len([n for n in os.listdir(outbound) if not n.startswith(".")])
        arrived = len(setup.sink.arrivals)
        waiting = [n for n in os.listdir(inbound) if not n.startswith(".")]
        counts = log.update()
        rebuilds, detected = counts[loaded], counts[detected_pattern]
        print("spool: %d dropped, %d delivered, %d waiting" % (dropped, delivered, len(waiting)))
        print("milter: %d sent, %d arrived" % (sent, arrived))
        print("changes: %d (configuration, directory, refresh in turn); cache rebuilds %d, "
              "detected changes %d" % (changes, rebuilds, detected))
        ok = delivered == dropped and arrived >= sent and not waiting
        print("result: %s" % ("every message left" if ok else "MESSAGES MISSING"))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
