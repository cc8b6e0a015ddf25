#!/usr/bin/env python3
"""Rich-text mail signed end to end: a new server with the bundled sample,
the sample's two rich-text mails written in the JSON form (a new memo and a
reply with the Notes client's quoted section) and a few more made here (an
Outlook-style marker inside a run, a forward, a long body over several
items, a mail program without InheritedFrom), each passed through `zodo
sign --keep`.

Every mail must be Processed; its signed note must read back through the
platform (`zodo db export`); the delivered message (the platform's rich
text -> MIME conversion) must parse with Python's email package in strict
mode and hold, in its plain and HTML parts, every line the user wrote in
order and the signature, above the quoted history in a reply, with the
logo as an inline picture of the HTML part.
"""
import argparse
import email
import email.policy
import html
import json
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
FAILURES = []
SIGNATURE = ["Kind regards,", "Chen Wei", "Acme Ltd"]


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print(f"FAIL: {what}", file=sys.stderr)


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def items(extra, body):
    base = json.loads((SOURCE / "examples" / "mail" / "notes-memo.json").read_text())["items"]
    kept = [i for i in base if i["name"] not in ("Body", "InheritedFrom", "$Mailer", "Form")]
    return {"items": kept + extra + [{"name": "Body", "type": "richtext", "value": body}]}


def para(text, **style):
    return {"paragraph": [dict(text=text, **style)]}


# name -> (document, user lines in order, the line the quoted history
# starts with or None)
def made_mails():
    long_body = [para(f"Line {n} of a long report, " + "figures " * 30) for n in range(600)]
    return {
        "outlook-marker.json": (
            items([{"name": "Form", "type": "text", "value": "Reply"}],
                  [para("Thanks, done.\n\n-----Original Message-----\nFrom: Ann Lee\nPlease check.")]),
            ["Thanks, done.", "-----Original Message-----", "From: Ann Lee", "Please check."],
            "-----Original Message-----"),
        "forward.json": (
            items([{"name": "Form", "type": "text", "value": "Memo"}],
                  [para("FYI, see below."),
                   para("----- Forwarded by Ann Lee/Sales/Acme on 10.12.2026 16:40 -----"),
                   para("The old text.")]),
            ["FYI, see below.", "----- Forwarded by Ann Lee/Sales/Acme on 10.12.2026 16:40 -----",
             "The old text."],
            "----- Forwarded by"),
        "other-program.json": (
            items([{"name": "$Mailer", "type": "text", "value": "Gateway 2.1"}],
                  [para("Short answer: yes."), {"paragraph": [{"section": "Earlier mail"}]},
                   para("the earlier question"), {"paragraph": [{"end_section": True}]}]),
            ["Short answer: yes.", "Earlier mail", "the earlier question"],
            "Earlier mail"),
        "long.json": (
            items([], long_body[:150]),
            [f"Line {n} of a long report," for n in range(150)],
            None),
    }


def visible_lines(part):
    text = part.get_content()
    if part.get_content_subtype() == "html":
        text = re.sub(r"<br\s*/?>|</p>|</div>", "\n", text, flags=re.I)
        text = html.unescape(re.sub(r"<[^>]+>", "", text))
    return [line.strip() for line in text.splitlines() if line.strip()]


def in_order(lines, wanted):
    """Index of each wanted piece (a line starting with it), in order; None
    when one is missing or out of order."""
    at = []
    i = 0
    for piece in wanted:
        while i < len(lines) and not lines[i].startswith(piece):
            i += 1
        if i == len(lines):
            return None
        at.append(i)
        i += 1
    return at


def check_delivered(name, path, user, quoted):
    msg = email.message_from_bytes(path.read_bytes(), policy=email.policy.strict)
    parts = {p.get_content_subtype(): p for p in msg.walk() if p.get_content_maintype() == "text"}
    check(set(parts) == {"plain", "html"}, f"{name}: text parts {sorted(parts)}")
    for kind, part in parts.items():
        lines = visible_lines(part)
        check(in_order(lines, user) is not None, f"{name} {kind}: the user's lines in order")
        sig = in_order(lines, SIGNATURE)
        check(sig is not None, f"{name} {kind}: the signature")
        if sig is not None and quoted is not None:
            start = next((i for i, line in enumerate(lines) if line.startswith(quoted)), None)
            check(start is not None and sig[-1] < start,
                  f"{name} {kind}: the signature above the quoted history")
    images = [p for p in msg.walk() if p.get_content_maintype() == "image"]
    check(len(images) == 1 and images[0].get("Content-ID"), f"{name}: the logo inline")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        data = tmp / "data"
        r = run(args.zodo, "init", "--sample", str(data))
        check(r.returncode == 0, f"init: {r.stderr}")
        mails = {
            "notes-memo.json": (
                SOURCE / "examples" / "mail" / "notes-memo.json",
                ["Hello Bob,", "the quarter figures", "Chen"], None),
            "notes-reply.json": (
                SOURCE / "examples" / "mail" / "notes-reply.json",
                ["Hi Ann,", "approved", "Ann Lee wrote on", "Chen, may I book"],
                "Ann Lee wrote on"),
        }
        for name, (document, user, quoted) in made_mails().items():
            path = tmp / name
            path.write_text(json.dumps(document))
            mails[name] = (path, user, quoted)
        out = tmp / "signed"
        r = run(args.zodo, "--data", str(data), "sign", "--out", str(out), "--keep", "kept.nsf",
                *[str(p) for p, _, _ in mails.values()])
        check(r.returncode == 0, f"sign: exit {r.returncode}: {r.stderr[-2000:]}")
        for name in mails:
            check(re.search(re.escape(name) + r": Processed, .*signature=\"DEFAULT\"/richtext/",
                            r.stderr) is not None, f"{name}: Processed with a rich-text signature")
        exported = run(args.zodo, "--data", str(data), "db", "export", "kept.nsf")
        check(exported.returncode == 0, f"db export: {exported.stderr[-500:]}")
        documents = json.loads(exported.stdout or "{}").get("documents", [])
        check(len(documents) == len(mails), f"kept notes: {len(documents)}")
        for doc in documents:
            bodies = [i for i in doc["items"] if i["name"].lower() == "body"]
            check(bodies and all(i["type"] in ("richtext", "raw") for i in bodies),
                  "a kept note's Body reads back as rich text")
        for name, (_, user, quoted) in mails.items():
            delivered = out / (pathlib.Path(name).stem + ".eml")
            check(delivered.exists(), f"{name}: delivered")
            if delivered.exists():
                check_delivered(name, delivered, user, quoted)
    print(f"{len(mails)} mails checked: {len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
