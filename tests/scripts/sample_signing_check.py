#!/usr/bin/env python3
"""The main job as an administrator sees it: a new server with the bundled
sample, every sample mail (new mail, replies from a desktop and a phone
client, HTML only, plain only, an attachment; several charsets) passed
through `zodo sign`, and what was delivered read back with Python's email
package in strict mode.

Each delivered mail must be Processed, valid MIME with every text part's
bytes in its declared charset and a transfer encoding that can carry them
(tests/scripts/mime_strict_leaves.py), keep every line of the user's text in
order and every attachment byte for byte (scripts/show-signed.py --check),
carry the sample signature in each of its text parts, above the quoted
history in a reply, and be left alone by a second pass (OtherServer).
"""
import argparse
import email
import email.policy
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def text_parts(path):
    msg = email.message_from_bytes(path.read_bytes(), policy=email.policy.strict)
    return [p for p in msg.walk()
            if p.get_content_maintype() == "text" and p.get_content_disposition() != "attachment"]


# Where the quoted history of each sample reply begins, in its text parts.
REPLY_MARKERS = {
    "reply.eml": "-----Original Message-----",
    "thunderbird-reply.eml": "Kunde wrote:",
    "iphone-reply.eml": "Am 12.12.2026 um 08:15 schrieb",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    args = parser.parse_args()
    mails = sorted((SOURCE / "examples" / "mail").glob("*.eml"))
    check(len(mails) >= 6, f"sample mails: {len(mails)}")
    with tempfile.TemporaryDirectory() as tmp:
        data = pathlib.Path(tmp) / "data"
        r = run(args.zodo, "init", "--sample", str(data))
        check(r.returncode == 0, f"init: {r.stderr}")
        out = pathlib.Path(tmp) / "signed"
        r = run(args.zodo, "--data", str(data), "sign", "--out", str(out), *map(str, mails))
        check(r.returncode == 0, f"sign: exit {r.returncode}: {r.stderr[-400:]}")
        for mail in mails:
            check(f"{mail}: Processed" in r.stderr, f"{mail.name} not Processed")
            delivered = out / mail.name
            if not delivered.exists():
                check(False, f"{mail.name} not delivered")
                continue
            s = run(sys.executable, str(HERE / "mime_strict_leaves.py"), str(delivered))
            check(s.returncode == 0, f"{mail.name}: {s.stderr.strip()}")
            s = run(sys.executable, str(SOURCE / "scripts" / "show-signed.py"), "--check",
                    "--may-change", "acme-old.example", str(mail), str(delivered))
            check(s.returncode == 0, f"{mail.name}: {s.stderr.strip()}")
            if s.returncode != 0:
                continue
            for part in text_parts(delivered):
                text = part.get_content()
                where = text.find("Kind regards")
                check(where >= 0, f"{mail.name} {part.get_content_type()}: no signature")
                check("confidential" in text,
                      f"{mail.name} {part.get_content_type()}: no disclaimer for the external "
                      "recipient")
                marker = REPLY_MARKERS.get(mail.name)
                if marker is not None:
                    check(0 <= where < text.find(marker),
                          f"{mail.name} {part.get_content_type()}: signature not above the "
                          "quoted history")
                # The sample modifier of the group configuration points old
                # web links at the new site.
                check("acme-old.example" not in text,
                      f"{mail.name} {part.get_content_type()}: the modifier did not run")
                if part.get_content_subtype() == "plain":
                    check("<br>" not in text, f"{mail.name}: HTML line breaks in plain text")
        # A second pass leaves delivered mail alone.
        again = pathlib.Path(tmp) / "again"
        r = run(args.zodo, "--data", str(data), "sign", "--out", str(again),
                *map(str, sorted(out.glob("*.eml"))))
        for mail in sorted(out.glob("*.eml")):
            check(f"{mail}: OtherServer" in r.stderr, f"second pass signed {mail.name} again")
            check((again / mail.name).read_bytes() == mail.read_bytes(),
                  f"second pass changed {mail.name}")
    if FAILURES:
        print(f"{len(FAILURES)} failures", file=sys.stderr)
        return 1
    print(f"{len(mails)} sample mails signed and checked")
    return 0


sys.exit(main())
