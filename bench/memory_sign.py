#!/usr/bin/env python3
"""Peak resident memory of `zodo sign` on one large message.

Makes a server (`zodo init --sample`) and three messages of about --mb
megabytes each from the sample's sender, who gets a signature:

  attachment  a short plain text and one base64 attachment
  text        a plain-text body of that size (quoted-printable lines)
  html        multipart/alternative: a plain and an HTML part of half
              that size each

Each is signed by a fresh `zodo sign` process (so that one message's peak
is not hidden by another's), and the peak resident set size of that
process is read from the kernel (wait4's rusage, ru_maxrss). A tiny
message gives the program's own size to compare with. Prints, per
message, the peak in MB, its ratio to the message size, the wall time and
the outcome line `zodo sign` wrote; --runs repeats each and prints the
median. Not a test: it prints figures.

    python3 bench/memory_sign.py --zodo build/host/zodo [--mb 40] [--runs 3]
"""

import argparse
import base64
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from sample_mail import init_sample_server

SENDER = "Ann Lee <ann.lee@acme.example>"
TIME = "/usr/bin/time"  # GNU time (Debian package `time`)


def header(content_type, extra=""):
    return ("From: %s\r\nTo: someone@example.org\r\nSubject: large message\r\n"
            "Date: Mon, 5 Jan 2026 10:00:00 +0000\r\nMessage-ID: <big@acme.example>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: %s\r\n%s\r\n" % (SENDER, content_type, extra))


def text_lines(size, rnd):
    words = ["offer", "delivery", "invoice", "quarter", "meeting", "budget", "schedule",
             "review", "customer", "contract", "thank", "you", "please", "regards"]
    out = []
    total = 0
    while total < size:
        line = " ".join(rnd.choice(words) for _ in range(11)) + "\r\n"
        out.append(line)
        total += len(line)
    return "".join(out)


def make_attachment(size, rnd):
    raw = rnd.randbytes(size * 3 // 4)
    b64 = base64.encodebytes(raw).decode().replace("\n", "\r\n")
    return (header('multipart/mixed; boundary="mix"') +
            "--mix\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
            "The figures are attached.\r\n\r\n"
            "--mix\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" + b64 + "--mix--\r\n")


def make_text(size, rnd):
    return header("text/plain; charset=us-ascii") + "Hello,\r\n\r\n" + text_lines(size, rnd)


def make_html(size, rnd):
    plain = text_lines(size // 2, rnd)
    html = "<html><body>" + plain.replace("\r\n", "<br>\r\n") + "</body></html>\r\n"
    html = html[: size // 2]
    return (header('multipart/alternative; boundary="alt"') +
            "--alt\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + plain +
            "\r\n--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n" + html +
            "\r\n--alt--\r\n")


def sign_once(zodo, data_dir, path, out_dir):
    """(peak RSS in bytes, seconds, the outcome line)."""
    # /usr/bin/time runs the program as its own child: a child of this
    # script would count the script's own pages (the messages it made) in
    # its peak, since the kernel keeps the peak across fork and exec.
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.monotonic()
        proc = subprocess.run([TIME, "-f", "%M", "-o", report.name, zodo, "--data", data_dir,
                               "sign", "--out", out_dir, path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.monotonic() - start
        err = proc.stderr.decode(errors="replace")
        if proc.returncode != 0:
            sys.exit("zodo sign failed on %s: %s" % (path, err))
        peak_kb = int(report.read().split()[-1])
    line = next((ln for ln in err.splitlines() if ln.startswith(path + ":")), "")
    return peak_kb * 1024, seconds, line[len(path) + 2:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zodo", default="build/host/zodo")
    parser.add_argument("--mb", type=float, default=40)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--keep", help="keep the server and messages in this folder")
    args = parser.parse_args()
    zodo = os.path.abspath(args.zodo)
    if not os.access(TIME, os.X_OK):
        sys.exit("needs GNU time: apt-get install time")
    size = int(args.mb * 1024 * 1024)
    rnd = random.Random(28)

    work = args.keep or tempfile.mkdtemp(prefix="zodo-memory-")
    os.makedirs(work, exist_ok=True)
    data_dir = os.path.join(work, "server")
    out_dir = os.path.join(work, "signed")
    if os.path.exists(data_dir):
        shutil.rmtree(data_dir)
    init_sample_server(zodo, data_dir)
    cases = [("tiny", header("text/plain; charset=us-ascii") + "Hello.\r\n")]
    cases += [("attachment", make_attachment(size, rnd)), ("text", make_text(size, rnd)),
              ("html", make_html(size, rnd))]
    print("%-11s %9s %9s %7s %8s  %s" % ("message", "size MB", "peak MB", "ratio", "seconds",
                                       "outcome"))
    try:
        for name, text in cases:
            path = os.path.join(work, name + ".eml")
            with open(path, "wb") as f:
                f.write(text.encode())
            peaks, times, line = [], [], ""
            for _ in range(args.runs):
                peak, seconds, line = sign_once(zodo, data_dir, path, out_dir)
                peaks.append(peak)
                times.append(seconds)
            peak = statistics.median(peaks)
            mb = len(text) / 1e6
            print("%-11s %9.1f %9.1f %7.2f %8.2f  %s" %
                  (name, mb, peak / 1e6, peak / len(text) if name != "tiny" else 0,
                   statistics.median(times), line.split(",")[0]))
            sys.stdout.flush()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("load average: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
