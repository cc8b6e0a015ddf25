#!/usr/bin/env python3
"""Checks what the router delivers with Python's `email` package.

1. The test program send_mail builds a message with the mail operations
   (two recipients, a subject, three body lines, one of them not ASCII,
   an attachment),
   deposits it in mail.box and runs a router pass; its outbound file must
   parse without defects, with the From, To, Subject and body it was given.
2. An RFC 822 message imported with `zodo mail import` (into mail.box) and
   delivered by `zodo router` must come out as it went in.
"""
import argparse
import email
import email.policy
import pathlib
import subprocess
import sys
import tempfile

MESSAGE = (
    b"From: Ann Lee <ann@acme.example>\r\n"
    b"To: bob@partner.example, Carol <carol@partner.example>\r\n"
    b"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
    b"Date: Sat, 12 Dec 2026 15:48:55 +0100\r\n"
    b"Message-ID: <router-check@acme.example>\r\n"
    b"MIME-Version: 1.0\r\n"
    b"Content-Type: text/plain; charset=utf-8\r\n"
    b"Content-Transfer-Encoding: 8bit\r\n"
    b"\r\n"
    b"Hello Bob,\r\nsee you soon.\r\n"
)


def parse(data: bytes):
    return email.message_from_bytes(data, policy=email.policy.default)


def defects(msg):
    return [type(d).__name__ for part in msg.walk() for d in part.defects]


def check(failures, what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--send-mail", required=True)
    ap.add_argument("--zodo", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="router_check_") as tmp:
        data = pathlib.Path(tmp) / "api"
        run = subprocess.run([args.send_mail, str(data)], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        files = run.stdout.split()
        check(failures, "files delivered", len(files), 1)
        path = pathlib.Path(files[0])
        check(failures, "outbound folder", path.parent, data / "outbound")
        msg = parse(path.read_bytes())
        check(failures, "defects", defects(msg), [])
        check(failures, "From", str(msg["From"]), "Dori Varazeded <zodo@acme.example>")
        check(failures, "To addresses",
              [a.addr_spec for a in msg["To"].addresses],
              ["admin@acme.example", "ops@acme.example"])
        check(failures, "Subject", str(msg["Subject"]), "Error from ZARURAZOZI")
        check(failures, "Date present", msg["Date"] is not None and msg["Date"].datetime is not None, True)
        # The rich-text body goes out through the converter: text and HTML,
        # with the attachment in a multipart/mixed around them.
        check(failures, "content type", msg.get_content_type(), "multipart/mixed")
        plain = msg.get_body(preferencelist=("plain",))
        check(failures, "body", plain.get_content().splitlines() if plain else None,
              ["Server: SERVER01/Acme", "Status: 1028", "Message: Grüße aus Köln"])
        check(failures, "html body", msg.get_body(preferencelist=("html",)) is not None, True)
        attachments = [(a.get_filename(), a.get_payload(decode=True)) for a in msg.iter_attachments()]
        check(failures, "attachments", attachments,
              [("report.csv", b"server;status\r\nSERVER01;1028\r\n")])
        check(failures, "temporary files left", list((data / "outbound").glob(".*")), [])

        data = pathlib.Path(tmp) / "host"
        run = subprocess.run([args.zodo, "init", str(data)], capture_output=True, text=True)
        check(failures, "init exit", run.returncode, 0)
        eml = pathlib.Path(tmp) / "in.eml"
        eml.write_bytes(MESSAGE)
        run = subprocess.run([args.zodo, "--data", str(data), "mail", "import", str(eml)],
                             capture_output=True, text=True)
        check(failures, "import exit", run.returncode, 0)
        note_id = run.stdout.strip()
        run = subprocess.run([args.zodo, "--data", str(data), "router"],
                             capture_output=True, text=True)
        check(failures, "router exit", run.returncode, 0)
        check(failures, "router says", "1 delivered, 0 kept" in run.stdout, True)
        delivered = sorted((data / "outbound").glob(f"{note_id}-*.eml"))
        check(failures, "imported file", len(delivered), 1)
        if delivered:
            out = delivered[0].read_bytes()
            check(failures, "imported message bytes", out, MESSAGE)
            msg = parse(out)
            check(failures, "imported Subject", str(msg["Subject"]), "Grüße")
            check(failures, "imported defects", defects(msg), [])
        run = subprocess.run([args.zodo, "--data", str(data), "router"],
                             capture_output=True, text=True)
        check(failures, "second pass", "0 delivered, 0 kept" in run.stdout, True)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
