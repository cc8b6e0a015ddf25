#!/usr/bin/env python3
"""Messages per second through a real Postfix with and without `zodo milter`,
and the milter's added latency per message.

One Postfix instance (tests/scripts/postfix_fixture.py) listens on two
ports, one with the milter and one without, relaying to the same sink. The
same messages (the sample's two mails, the HTML mail with an attachment and
the S/MIME mail of tests/data/mail) are sent to each port by --clients
parallel SMTP connections, --messages in all per port, in alternating
rounds so that both see the same machine load.

Throughput: messages / (first submission .. last arrival at the sink).
Latency: the SMTP transaction of one message (MAIL FROM .. the reply to
the end of DATA), which holds the milter's whole work, since Postfix asks
the milter before it answers; the added latency is the with-milter figure
minus the without-milter one at the same percentile.

    sudo python3 bench/milter_postfix.py --zodo build/host/zodo [--messages 400]

Needs root and Postfix, as the integration test does. Not a test: it
prints figures.
"""

import argparse
import concurrent.futures
import os
import smtplib
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import postfix_fixture  # noqa: E402
from sample_mail import load_messages  # noqa: E402


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = min(len(values) - 1, max(0, int(round(p / 100.0 * (len(values) - 1)))))
    return values[k]


def run_batch(port, tag, messages, count, clients):
    """Sends `count` messages; (start time, per-message latencies)."""
    def client(n_messages, first):
        lat = []
        with smtplib.SMTP("127.0.0.1", port, timeout=120) as smtp:
            for i in range(n_messages):
                k = first + i
                data = b"X-Bench: %s-%d\r\n" % (tag.encode(), k) + messages[k % len(messages)]
                t0 = time.perf_counter()
                smtp.sendmail("ann.lee@acme.example", ["someone@example.org"], data)
                lat.append(time.perf_counter() - t0)
        return lat

    per = [count // clients + (1 if i < count % clients else 0) for i in range(clients)]
    firsts = [sum(per[:i]) for i in range(clients)]
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=clients) as pool:
        results = list(pool.map(client, per, firsts))
    return start, [x for r in results for x in r]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    parser.add_argument("--messages", type=int, default=400, help="per port")
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--unix", action="store_true", help="the milter on a Unix socket")
    args = parser.parse_args()
    why = postfix_fixture.missing_requirement(args.zodo)
    if why:
        print("cannot run:", why)
        return 1
    messages = load_messages(["tests/data/mail/37_smime_signed_openssl.eml"])
    figures = {"milter": {"lat": [], "time": 0.0, "n": 0},
               "plain": {"lat": [], "time": 0.0, "n": 0}}
    with postfix_fixture.Setup(args.zodo, unix_socket=args.unix) as setup:
        # Warm up both paths (process start, caches).
        for port, tag in ((setup.milter_port, "warm-m"), (setup.plain_port, "warm-p")):
            run_batch(port, tag, messages, 8, 2)
        setup.sink.wait_count(lambda a: True, 16, 60)
        per_round = max(1, args.messages // args.rounds)
        for r in range(args.rounds):
            for name, port in (("milter", setup.milter_port), ("plain", setup.plain_port)):
                tag = "%s-%d" % (name, r)
                start, lat = run_batch(port, tag, messages, per_round, args.clients)
                prefix = ("X-Bench: %s-" % tag).encode()
                got = setup.sink.wait_count(lambda a, p=prefix: a.data.startswith(p) or
                                            p in a.data[:4096], per_round, 300)
                end = max(a.time for a in got) if got else time.monotonic()
                figures[name]["lat"].extend(lat)
                figures[name]["time"] += end - start
                figures[name]["n"] += len(got)
                if len(got) < per_round:
                    print("warning: %d of %d %s messages arrived" % (len(got), per_round, name))
        log = setup.milter_output()
    print("messages per port: %d in %d rounds, %d SMTP clients" %
          (figures["milter"]["n"], args.rounds, args.clients))
    for name in ("plain", "milter"):
        f = figures[name]
        print("%-7s %7.1f msg/s   SMTP transaction median %6.2f ms  p99 %6.2f ms" %
              (name, f["n"] / f["time"] if f["time"] else 0.0,
               1000 * statistics.median(f["lat"]), 1000 * percentile(f["lat"], 99)))
    m, p = figures["milter"]["lat"], figures["plain"]["lat"]
    print("milter's added latency: median %.2f ms, p99 %.2f ms" %
          (1000 * (statistics.median(m) - statistics.median(p)),
           1000 * (percentile(m, 99) - percentile(p, 99))))
    unchanged = log.count("accepted unchanged")
    if unchanged:
        print("note: %d message(s) accepted unchanged by the milter (see its log)" % unchanged)
    return 0


if __name__ == "__main__":
    sys.exit(main())
