#!/usr/bin/env python3
"""Messages per second of `zodo server` with one and with two router
threads, and of `zodo milter` with one and with two MTA connections.

Both run on a server made as `zodo init --sample` makes it, with the
sample's mails (a new mail and an Outlook reply, both signed, an HTML mail
with an attachment). For the server, --messages mails are dropped into
inbound/ at once and the time until the last one is in outbound/ counts.
For the milter, this script speaks the milter protocol itself (as an MTA
does: envelope, header fields, body, end of message) over one or two
connections, --messages in all, so that no MTA shares the two cores; the
time from the first message to the last reply counts, and each message's
latency (the end-of-message round trip, which holds the hook) is kept.
Rounds alternate between one and two so that both see the same load.

    python3 bench/threads.py --zodo build/host/zodo [--messages 400] [--rounds 3]

Prints per round and configuration messages per second, the cores the
zodo process kept busy meanwhile (its CPU time over the wall time: two
threads that never wait for each other keep two busy), the median and
p99 latency, and the machine's load average. Not a test: it prints figures.
"""

import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from sample_mail import init_sample_server, load_messages


def cpu_seconds(pid):
    """User + system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    values = sorted(values)
    k = min(len(values) - 1, max(0, int(round(p / 100.0 * (len(values) - 1)))))
    return values[k]


# --- the spool of `zodo server` ---------------------------------------------

def server_round(zodo, data, threads, messages, count):
    inbound = os.path.join(data, "inbound")
    outbound = os.path.join(data, "outbound")
    for d in (inbound, outbound):
        if os.path.isdir(d):
            for name in os.listdir(d):
                if not name.startswith("."):
                    os.unlink(os.path.join(d, name))
    proc = subprocess.Popen([zodo, "--data", data, "server", "--threads", str(threads),
                             "--no-stdin"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not os.path.isdir(outbound) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)  # the add-in loaded, its caches built by a first mail below
        tmp = os.path.join(inbound, ".warm")
        with open(tmp, "wb") as f:
            f.write(messages[0])
        os.rename(tmp, os.path.join(inbound, "warm.eml"))
        while not os.path.exists(os.path.join(outbound, "warm.eml")):
            time.sleep(0.01)
        # All at once: written aside first, then renamed in within a moment.
        for i in range(count):
            with open(os.path.join(inbound, ".m%05d" % i), "wb") as f:
                f.write(messages[i % len(messages)])
        start = time.monotonic()
        cpu0 = cpu_seconds(proc.pid)
        for i in range(count):
            os.rename(os.path.join(inbound, ".m%05d" % i), os.path.join(inbound, "m%05d.eml" % i))
        while True:
            done = sum(1 for n in os.listdir(outbound) if n.startswith("m"))
            if done >= count:
                break
            if time.monotonic() - start > 600:
                sys.exit("server: only %d of %d delivered" % (done, count))
            time.sleep(0.005)
        elapsed = time.monotonic() - start
        return count / elapsed, (cpu_seconds(proc.pid) - cpu0) / elapsed
    finally:
        proc.terminate()
        proc.wait(timeout=60)


# --- the milter protocol, as an MTA speaks it --------------------------------

def packet(cmd, data=b""):
    return struct.pack(">I", len(data) + 1) + cmd + data


def read_packet(sock):
    head = b""
    while len(head) < 4:
        chunk = sock.recv(4 - len(head))
        if not chunk:
            raise ConnectionError("milter closed the connection")
        head += chunk
    (length,) = struct.unpack(">I", head)
    data = b""
    while len(data) < length:
        chunk = sock.recv(length - len(data))
        if not chunk:
            raise ConnectionError("milter closed the connection")
        data += chunk
    return data[:1], data[1:]


def split_message(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    fields = []
    for line in head.split(b"\r\n"):
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1][1] += b"\r\n" + line
        else:
            name, _, value = line.partition(b":")
            fields.append([name, value.lstrip(b" ")])
    return fields, body


class MilterClient:
    """One MTA connection; `send` returns the end-of-message round trip."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Version 6, every action, no protocol step left out.
        self.sock.sendall(packet(b"O", struct.pack(">III", 6, 0x1FF, 0)))
        cmd, data = read_packet(self.sock)
        if cmd != b"O":
            raise ConnectionError("no negotiation: %r" % cmd)
        _, _, self.steps = struct.unpack(">III", data[:12])
        self.queue = 0

    def send(self, raw):
        """Sends one message; its commands are written in one go (the
        milter reads them in order, and the replies it owes are read
        after), so that this client spends little CPU beside the milter."""
        self.queue += 1
        qid = b"Q%dx%d" % (id(self) % 100000, self.queue)
        out = [packet(b"D", b"M" + b"i\0" + qid + b"\0")]
        replies = 0

        def ask(pkt, no_reply_bit):
            nonlocal replies
            out.append(pkt)
            if not (self.steps & no_reply_bit):
                replies += 1

        ask(packet(b"M", b"<ann.lee@acme.example>\0"), 0x400)  # NR_MAIL
        ask(packet(b"R", b"<someone@example.org>\0"), 0x800)  # NR_RCPT
        fields, body = split_message(raw)
        for name, value in fields:
            ask(packet(b"L", name + b"\0" + value + b"\0"), 0x80)  # NR_HDR
        ask(packet(b"N"), 0x200)  # NR_EOH
        for i in range(0, len(body), 65535):
            ask(packet(b"B", body[i:i + 65535]), 0x1000)  # NR_BODY
        self.sock.sendall(b"".join(out))
        for _ in range(replies):
            read_packet(self.sock)
        t0 = time.perf_counter()
        self.sock.sendall(packet(b"E"))
        while True:  # edits, then the verdict
            cmd, _ = read_packet(self.sock)
            if cmd in (b"a", b"c", b"r", b"t", b"d"):
                break
        return time.perf_counter() - t0

    def close(self):
        try:
            self.sock.sendall(packet(b"Q"))
        finally:
            self.sock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def milter_round(zodo, data, connections, messages, count):
    port = free_port()
    proc = subprocess.Popen([zodo, "--data", data, "milter", "--socket",
                             "inet:%d@127.0.0.1" % port],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    sys.exit("the milter did not listen")
                time.sleep(0.05)
        warm = MilterClient(port)
        warm.send(messages[0])
        warm.close()
        latencies = []
        lock = threading.Lock()

        def worker(n, first):
            client = MilterClient(port)
            mine = [client.send(messages[(first + i) % len(messages)]) for i in range(n)]
            client.close()
            with lock:
                latencies.extend(mine)

        per = [count // connections + (1 if i < count % connections else 0)
               for i in range(connections)]
        firsts = [sum(per[:i]) for i in range(connections)]
        start = time.monotonic()
        cpu0 = cpu_seconds(proc.pid)
        client0 = time.process_time()
        workers = [threading.Thread(target=worker, args=(per[i], firsts[i]))
                   for i in range(connections)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        elapsed = time.monotonic() - start
        client = (time.process_time() - client0) / elapsed
        return count / elapsed, (cpu_seconds(proc.pid) - cpu0) / elapsed, client, latencies
    finally:
        proc.terminate()
        proc.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zodo", default="build/host/zodo")
    parser.add_argument("--messages", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["server", "milter"])
    args = parser.parse_args()
    zodo = os.path.abspath(args.zodo)
    messages = load_messages()
    work = tempfile.mkdtemp(prefix="zodo-threads-")
    try:
        data = os.path.join(work, "server")
        init_sample_server(zodo, data)
        results = {}
        for r in range(args.rounds):
            for kind in ("server", "milter"):
                if args.only and kind != args.only:
                    continue
                for n in (1, 2):
                    if kind == "server":
                        rate, cores = server_round(zodo, data, n, messages, args.messages)
                        lat, client = [], None
                    else:
                        rate, cores, client, lat = milter_round(zodo, data, n, messages,
                                                                args.messages)
                    results.setdefault((kind, n), []).append(rate)
                    extra = ("  latency median %.1f ms, p99 %.1f ms; this client %.2f cores" %
                             (percentile(lat, 50) * 1e3, percentile(lat, 99) * 1e3,
                              client)) if lat else ""
                    print("round %d %-6s %d: %7.1f msg/s, %.2f cores busy%s  (load %.2f)" %
                          (r + 1, kind, n, rate, cores, extra, os.getloadavg()[0]))
                    sys.stdout.flush()
        for kind in ("server", "milter"):
            if (kind, 1) in results:
                one = statistics.median(results[(kind, 1)])
                two = statistics.median(results[(kind, 2)])
                print("%s: 1 -> %.1f msg/s, 2 -> %.1f msg/s, speed-up %.2f" %
                      (kind, one, two, two / one))
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
