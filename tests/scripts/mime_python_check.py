#!/usr/bin/env python3
"""Checks exported mail with Python's `email` parser.

For every message of the corpus: the round-tripped output must equal the
input with line ends normalised to CR LF, and both the round-tripped and the
wrapped output (a new top-level multipart/mixed container) must parse
without defects the original did not show. The wrapped message must be a
multipart/mixed whose first child has the original's content type and the
same leaf payloads, unless Python already found the original's top-level
header block defective (it then reads a different structure from it).
"""
import argparse
import collections
import email
import email.policy
import pathlib
import re
import subprocess
import sys
import tempfile


def normalise(data: bytes) -> bytes:
    return re.sub(rb"\r\n|\r|\n", b"\r\n", data)


def defects(msg) -> collections.Counter:
    found = collections.Counter()
    for part in msg.walk():
        for d in part.defects:
            found[type(d).__name__] += 1
    return found


def leaves(msg):
    # The line break before a delimiter belongs to the delimiter, so a leaf
    # that ended the message gives up its last one once it is wrapped.
    return [
        (p.get_content_type(), (p.get_payload(decode=True) or b"").rstrip(b"\r\n"))
        for p in msg.walk()
        if not p.is_multipart()
    ]


def parse(data: bytes):
    return email.message_from_bytes(data, policy=email.policy.compat32)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    args = ap.parse_args()
    failures = []
    files = sorted(pathlib.Path(args.corpus).glob("*.eml"))
    with tempfile.TemporaryDirectory(prefix="mime_python_check_") as tmp:
        for path in files:
            original = normalise(path.read_bytes())
            before = parse(original)
            out = pathlib.Path(tmp) / (path.stem + ".out")
            rc = subprocess.run([args.tool, "roundtrip", str(path), str(out)]).returncode
            if rc != 0:
                failures.append(f"{path.name}: roundtrip exit {rc}")
                continue
            data = out.read_bytes()
            if data != original:
                failures.append(f"{path.name}: round trip changed the bytes")
            new = defects(parse(data)) - defects(before)
            if new:
                failures.append(f"{path.name}: round trip added defects {dict(new)}")

            wrapped = pathlib.Path(tmp) / (path.stem + ".wrapped")
            rc = subprocess.run([args.tool, "wrap", str(path), str(wrapped)]).returncode
            if rc == 2:
                continue
            if rc != 0:
                failures.append(f"{path.name}: wrap exit {rc}")
                continue
            after = parse(wrapped.read_bytes())
            new = defects(after) - defects(before)
            if new:
                failures.append(f"{path.name}: wrapping added defects {dict(new)}")
            if before.defects:
                continue  # Python reads the original's headers differently; nothing to compare
            if after.get_content_type() != "multipart/mixed" or not after.is_multipart():
                failures.append(f"{path.name}: wrapped message is not multipart/mixed")
                continue
            child = after.get_payload()[0]
            if child.get_content_type() != before.get_content_type():
                failures.append(
                    f"{path.name}: wrapped child is {child.get_content_type()},"
                    f" expected {before.get_content_type()}")
            if leaves(child) != leaves(before):
                failures.append(f"{path.name}: wrapped leaves differ")
            for name in ("From", "To", "Subject", "Message-ID", "Date"):
                if before.get_all(name) != after.get_all(name):
                    failures.append(f"{path.name}: header {name} changed by wrapping")
    for f in failures:
        print(f)
    print(f"{len(files)} messages checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
