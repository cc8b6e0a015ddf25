#!/usr/bin/env python3
"""Resident memory of `zodo server` and the size of mail.box as messages pass.

Feeds the spool of a server made as `zodo init --sample` makes it in
batches, waits for each batch to be delivered, and prints after each the
server's resident memory and the size of mail.box and of its WAL journal,
then the stubs and live notes left in mail.box. A server that keeps
something for every message shows as a line that keeps climbing.

    python3 bench/server_memory.py --zodo build/host/zodo [--batches 8] [--per-batch 500]
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sample_mail import init_sample_server, load_messages  # noqa: E402


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zodo", default="build/host/zodo")
    parser.add_argument("--batches", type=int, default=8)
    parser.add_argument("--per-batch", type=int, default=500)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    zodo = os.path.abspath(args.zodo)
    messages = load_messages()
    work = tempfile.mkdtemp(prefix="zodo-memory-")
    try:
        data = os.path.join(work, "server")
        init_sample_server(zodo, data)
        inbound = os.path.join(data, "inbound")
        outbound = os.path.join(data, "outbound")
        mailbox = os.path.join(data, "mail.box")
        proc = subprocess.Popen([zodo, "--data", data, "server", "--threads", str(args.threads),
                                 "--no-stdin"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not os.path.isdir(outbound) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)
            sent = 0
            for _ in range(args.batches):
                for _ in range(args.per_batch):
                    tmp = os.path.join(inbound, ".m%07d" % sent)
                    with open(tmp, "wb") as f:
                        f.write(messages[sent % len(messages)])
                    os.rename(tmp, os.path.join(inbound, "m%07d.eml" % sent))
                    sent += 1
                deadline = time.monotonic() + 600
                while sum(1 for n in os.listdir(outbound) if n.startswith("m")) < args.per_batch:
                    if time.monotonic() > deadline:
                        sys.exit("the server stopped delivering")
                    time.sleep(0.02)
                for name in os.listdir(outbound):
                    if name.startswith("m"):
                        os.unlink(os.path.join(outbound, name))
                wal = mailbox + "-wal"
                print("after %7d messages: server %6d KB resident, mail.box %6d KB "
                      "(journal %d KB)" %
                      (sent, resident_kb(proc.pid), os.path.getsize(mailbox) // 1024,
                       os.path.getsize(wal) // 1024 if os.path.exists(wal) else 0))
                sys.stdout.flush()
        finally:
            proc.terminate()
            proc.wait(timeout=60)
        db = sqlite3.connect(mailbox)
        stubs, live = db.execute(
            "SELECT SUM(deleted = 1), SUM(deleted = 0) FROM notes").fetchone()
        db.close()
        print("mail.box: %d deletion stubs, %d notes" % (stubs or 0, live or 0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
