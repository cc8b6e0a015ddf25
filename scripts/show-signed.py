#!/usr/bin/env python3
"""Shows what zodo did to mail: for each pair of an original message and the
message zodo delivered, the MIME structure before and after and, for every
text part, the lines that were added (marked "+").

    python3 scripts/show-signed.py ORIGINAL.eml DELIVERED.eml [...]
    python3 scripts/show-signed.py --check [--may-change TEXT] ORIGINAL.eml DELIVERED.eml [...]

Without --check it shows, names what it finds on standard error and exits
0. With --check it prints only problems and exits 1 when there is one: a
delivered message that Python's email parser rejects in strict mode, a text
part whose bytes are not in its declared charset, a line of the user's text
that is missing or out of order (lines holding a --may-change TEXT aside: a
modifier rewrites those on purpose), or an attachment whose bytes changed.
Lines a modifier rewrote show as "-" (before) and "+" (after).
The messages are read with Python's own email package, independently of
zodo's MIME code.
"""
import difflib
import email
import email.policy
import html
import re
import sys


def parse(path):
    data = open(path, "rb").read()
    return email.message_from_bytes(data, policy=email.policy.strict)


def shape(part):
    if part.is_multipart():
        inner = ", ".join(shape(c) for c in part.iter_parts())
        return f"{part.get_content_type()}({inner})"
    return part.get_content_type()


def text_lines(part):
    """The part's text as lines; HTML is reduced to its visible text so that
    re-encoding and markup around the signature do not count as changes."""
    text = part.get_content()
    if part.get_content_subtype() == "html":
        text = re.sub(r"(?i)<br\s*/?>|</p>|</div>|</blockquote>", "\n", text)
        text = html.unescape(re.sub(r"<[^>]*>", "", text))
    lines = (line.strip() for line in text.replace("\r\n", "\n").split("\n"))
    return [line for line in lines if line]


def leaves(message):
    found = []
    for part in message.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment" or part.get_content_maintype() != "text":
            found.append(("file", part.get_filename() or part.get_content_type(), part))
        else:
            found.append(("text", part.get_content_type(), part))
    return found


def compare(original_path, delivered_path, check, may_change):
    problems = []
    try:
        original = parse(original_path)
        delivered = parse(delivered_path)
        for part in delivered.walk():
            problems += [f"parser defect {type(d).__name__}" for d in part.defects]
    except Exception as e:  # noqa: BLE001 - any rejection is the finding
        return [f"not valid MIME: {type(e).__name__}: {e}"]
    out_leaves = leaves(delivered)
    if not check:
        print(f"== {delivered_path}")
        print(f"   structure before: {shape(original)}")
        print(f"   structure after:  {shape(delivered)}")
    for kind, name, part in leaves(original):
        match = [p for k, n, p in out_leaves if k == kind and n == name]
        if not match:
            problems.append(f"{name} part is missing")
            continue
        if kind == "file":
            if part.get_content() != match[0].get_content():
                problems.append(f"attachment {name} changed")
            continue
        try:
            after = text_lines(match[0])
        except (UnicodeDecodeError, LookupError) as e:
            problems.append(f"{name}: bytes not in charset {match[0].get_content_charset()}: {e}")
            continue
        before = text_lines(part)
        diff = list(difflib.ndiff(before, after))
        lost = [d[2:] for d in diff
                if d.startswith("- ") and not any(t in d for t in may_change)]
        if lost:
            problems.append(f"{name}: user text lost or changed: {lost[:3]}")
        if not check:
            print(f"   {name} ({match[0].get_content_charset()}, "
                  f"{match[0].get('Content-Transfer-Encoding', '7bit')}):")
            for d in diff:
                if d.startswith("? "):
                    continue
                print(f"     {d[0] if d[0] in '+-' else ' '} {d[2:]}")
    for problem in problems:
        print(f"{delivered_path}: {problem}", file=sys.stderr)
    return problems


def main(argv):
    check = "--check" in argv
    may_change = []
    paths = []
    args = iter(argv)
    for a in args:
        if a == "--may-change":
            may_change.append(next(args, ""))
        elif a != "--check":
            paths.append(a)
    if not paths or len(paths) % 2:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for i in range(0, len(paths), 2):
        failed |= bool(compare(paths[i], paths[i + 1], check, may_change))
    # Showing is not judging: only --check turns findings into a failure.
    return 1 if failed and check else 0


sys.exit(main(sys.argv[1:]))
