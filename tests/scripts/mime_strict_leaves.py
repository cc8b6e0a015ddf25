#!/usr/bin/env python3
"""Parses one message with Python's `email` package in strict mode and prints
its leaves as JSON: for each, the content type, charset, transfer encoding
and the text decoded strictly with the declared charset; for a picture its
content id and its decoded bytes (base64).

Exit status 1 (with the reason on stderr) when the message is not valid MIME
as far as these checks go: a parser defect, a transfer encoding that does not
hold for the bytes under it ("7bit" with 8-bit bytes, a line over 998 bytes
outside base64 and quoted-printable, base64 that does not decode), or text
whose bytes are not in the declared charset.
"""
import base64
import binascii
import email
import email.policy
import json
import sys


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    try:
        msg = email.message_from_bytes(data, policy=email.policy.strict)
    except Exception as e:  # noqa: BLE001 - any defect is a failure here
        fail(f"parser: {type(e).__name__}: {e}")
    leaves = []
    for part in msg.walk():
        for d in part.defects:
            fail(f"defect: {type(d).__name__}")
        if part.is_multipart():
            continue
        cte = (part.get("Content-Transfer-Encoding") or "7bit").strip().lower()
        raw = part.get_payload(decode=False)
        if cte in ("7bit", "8bit", "binary"):
            raw_bytes = part.get_payload(decode=True)
        else:
            raw_bytes = raw.encode("ascii", "surrogateescape")
        if cte in ("7bit", "8bit", "binary"):
            if cte == "7bit" and any(b > 127 for b in raw_bytes):
                fail(f"7bit part with 8-bit bytes: {part.get_content_type()}")
            if cte != "binary" and any(len(l) > 998 for l in raw_bytes.split(b"\n")):
                fail(f"line over 998 bytes in {cte} part")
            body = raw_bytes
        elif cte == "base64":
            try:
                body = base64.b64decode(b"".join(raw_bytes.split()), validate=True)
            except binascii.Error as e:
                fail(f"bad base64: {e}")
        elif cte == "quoted-printable":
            if any(b > 127 for b in raw_bytes):
                fail("quoted-printable part with 8-bit bytes")
            body = part.get_payload(decode=True)
        else:
            fail(f"unknown transfer encoding {cte}")
        leaf = {"type": part.get_content_type(), "charset": part.get_content_charset(),
                "cte": cte, "size": len(body)}
        if part.get("Content-ID") is not None:
            leaf["cid"] = str(part.get("Content-ID")).strip()
        if part.get_content_maintype() == "image":
            leaf["base64"] = base64.b64encode(body).decode("ascii")
        if part.get_content_maintype() == "text":
            charset = part.get_content_charset() or "us-ascii"
            try:
                leaf["text"] = body.decode(charset, "strict")
            except (UnicodeDecodeError, LookupError) as e:
                fail(f"{part.get_content_type()} not in {charset}: {e}")
        leaves.append(leaf)
    tree = []

    def shape(p):
        if p.is_multipart():
            return {p.get_content_type(): [shape(c) for c in p.get_payload()]}
        return p.get_content_type()

    json.dump({"shape": shape(msg), "leaves": leaves}, sys.stdout)


main()
