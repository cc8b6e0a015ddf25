#!/usr/bin/env python3
"""Shows where the signature went in rich-text mail: for each pair of a mail
written in the JSON form (ORIGINAL.json) and the message zodo delivered
(DELIVERED.eml), the delivered MIME structure and its plain-text part, and,
with --kept EXPORT.json (the output of `zodo db export --readable DB` for
the notes `zodo sign --keep DB` kept), the signed rich text itself, one
paragraph a line. Lines that are not the user's own are marked "+".

    python3 scripts/show-richtext.py [--kept EXPORT.json] ORIGINAL.json DELIVERED.eml [...]

The delivered message is read with Python's own email package.
"""
import email
import email.policy
import json
import sys


def user_lines(document):
    lines = set()
    for item in document["items"]:
        if item["name"].lower() != "body":
            continue
        for paragraph in item["value"]:
            joined = ""
            for run in paragraph["paragraph"]:
                joined += "\n" if run.get("break") else run.get("text", "")
                if "section" in run:
                    lines.add(run["section"].strip())
            for line in joined.split("\n"):
                if line.strip():
                    lines.add(line.strip())
    return lines


def shape(part):
    if part.is_multipart():
        return f"{part.get_content_type()}({', '.join(shape(p) for p in part.iter_parts())})"
    return part.get_content_type()


def mark(line, own):
    return ("  " if line.strip() in own else "+ ") + line


def plain_text(paragraph):
    """The paragraph's own text, as the user's lines are compared."""
    return "".join(run.get("text", "") or run.get("section", "")
                   for run in paragraph["paragraph"]).strip()


def paragraph_text(paragraph):
    out = ""
    for run in paragraph["paragraph"]:
        if "section" in run:
            out += f"[section: {run['section']}]"
        elif "end_section" in run:
            out += "[end of section]"
        elif "base64" in run or "image" in run:
            out += f"[picture {run.get('width', '?')}x{run.get('height', '?')}]"
        elif run.get("break"):
            out += " / "
        elif "text" in run:
            out += run["text"] + (f" <{run['link']}>" if run.get("link") else "")
    return out


def main(argv):
    kept = None
    if len(argv) >= 2 and argv[0] == "--kept":
        kept = json.load(open(argv[1]))
        argv = argv[2:]
    kept_notes = kept["documents"] if kept else []
    for index in range(0, len(argv) - 1, 2):
        original, delivered = argv[index], argv[index + 1]
        own = user_lines(json.load(open(original)))
        msg = email.message_from_bytes(open(delivered, "rb").read(), policy=email.policy.strict)
        print(f"--- {original} -> {delivered}")
        print(f"    {shape(msg)}")
        for part in msg.walk():
            if part.get_content_type() == "text/plain":
                for line in part.get_content().splitlines():
                    if line.strip():
                        print("    " + mark(line, own))
        if index // 2 < len(kept_notes):
            print("    as rich text (zodo db export --readable):")
            for item in kept_notes[index // 2]["items"]:
                if item["name"].lower() == "body" and item["type"] == "richtext":
                    for paragraph in item["value"]:
                        text = paragraph_text(paragraph)
                        if text.strip():
                            print("    " + ("  " if plain_text(paragraph) in own else "+ ") + text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
