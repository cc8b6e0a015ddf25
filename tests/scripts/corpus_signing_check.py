#!/usr/bin/env python3
"""Real mail that nobody here wrote, signed through `zodo sign` and read
back with Python's `email` package (compat32 and default policies).

The corpus (tests/data/corpus, MANIFEST.tsv says where each message comes
from and its licence) is signed by a server whose DEFAULT configuration
carries an HTML and a plain-text UTF-8 disclaimer (config.json). Each
delivered message must be one of:

  signed ("Processed"): it parses with no defect the original lacks; its
      MIME tree is the original's (no container added: the signature has no
      picture); every part that is not text the user wrote (attachments,
      pictures, attached messages) decodes to the original's bytes; the
      user's text is kept line by line; the disclaimer stands exactly once
      per kind the message has a signable part of, whole after decoding,
      never inside a quoted block; every text part the signature went into
      declares the charset of its bytes and a transfer encoding that can
      carry them;
  left alone (any other outcome): byte for byte the original (line ends as
      mail travels, CR LF) apart from the processed marker, with an outcome
      that says why (not "Processed", "Unknown" or "Error").

Known failures (KNOWN.tsv: file, reason) are reported and do not fail the
test; a known failure that passes does, so the list stays true.

    corpus_signing_check.py --zodo build/host/zodo [--corpus DIR] [-v] [NAME...]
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

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent / "data" / "corpus"

HTML_SIGNATURE = "<p>Mit freundlichen Grüßen – Acme GmbH<br>Diese E-Mail ist vertraulich ✓</p>"
PLAIN_SIGNATURE = ["--", "Mit freundlichen Grüßen – Acme GmbH", "Diese E-Mail ist vertraulich ✓"]
# The processed marker zodo adds on top: "Y", then the proof when the
# server has a marker key (folded lines included).
MARKER = rb"^X-LKeSigProcessed: Y[^\r\n]*\r?\n(?:[ \t][^\r\n]*\r?\n)*"
# Outcomes that say why a message was left alone.
# GlobalFilter: automatic mail (reports, auto-replies), left alone by default.
UNSIGNED_OUTCOMES = {"NotSignable", "Signed", "Sealed", "NoConfig", "NotInternal", "OtherServer",
                     "GlobalFilter"}
SECURE_TYPES = {"multipart/signed", "multipart/encrypted", "application/pkcs7-mime",
                "application/x-pkcs7-mime"}
POLICIES = {"compat32": email.policy.compat32, "default": email.policy.default}


def crlf(data):
    return re.sub(rb"\r?\n|\r", b"\r\n", data)


def without_mbox_line(data):
    """The message without a leading mbox "From " line, and that line."""
    if data.startswith(b"From "):
        end = data.find(b"\n") + 1 or len(data)
        return data[end:], data[:end]
    return data, b""


def parse(data, policy):
    return email.message_from_bytes(without_mbox_line(data)[0], policy=policy)


def defects(msg):
    found = collections.Counter()
    for part in msg.walk():
        for d in part.defects:
            found[type(d).__name__] += 1
    return found


def shape(part):
    if part.is_multipart():
        return [part.get_content_type(), [shape(p) for p in part.get_payload()]]
    return part.get_content_type()


def is_attachment(part):
    return part.get_content_disposition() == "attachment" or part.get_filename() is not None


def leaves(msg):
    """(leaf, inside signed or encrypted content) in tree order; an attached
    message is one leaf."""
    out = []

    def walk(part, secure):
        secure = secure or part.get_content_type() in SECURE_TYPES
        if part.is_multipart() and part.get_content_maintype() == "multipart":
            for p in part.get_payload():
                walk(p, secure)
        else:
            out.append((part, secure))

    walk(msg, False)
    return out


def cte_of(part):
    return str(part.get("Content-Transfer-Encoding", "7bit")).strip().lower()


def raw_bytes(part):
    payload = part.get_payload(decode=False)
    if isinstance(payload, list):
        return b"".join(p.as_bytes() for p in payload)
    try:
        return payload.encode("ascii", "surrogateescape")
    except UnicodeEncodeError:
        # A payload the parser already turned into text (8-bit content of a
        # known charset): its bytes in that charset.
        return payload.encode(part.get_content_charset() or "utf-8", "surrogateescape")


def decoded(part):
    """The content bytes after the transfer encoding, or None (an attached
    message: its serialisation)."""
    if part.get_content_maintype() == "message" or part.is_multipart():
        return crlf(raw_bytes(part))
    body = part.get_payload(decode=True) or b""
    # Mail travels with CR LF line ends (the corpus files have LF): only
    # base64 carries its bytes exactly.
    return body if cte_of(part) == "base64" else crlf(body)


def text_of(part):
    """The text of a text leaf as its declared charset (us-ascii when none,
    UTF-8 for undeclared 8-bit bytes that are UTF-8) reads it; None when the
    bytes do not decode or the charset is unknown: such a part is not
    signable."""
    cte = cte_of(part)
    if cte not in ("7bit", "8bit", "binary", "base64", "quoted-printable"):
        return None
    body = part.get_payload(decode=True) or b""
    charset = part.get_content_charset()
    if charset is None or charset in ("us-ascii", "ascii"):
        if all(b < 128 for b in body):
            charset = "us-ascii"
        else:
            charset = "utf-8"
    try:
        return body.decode(charset, "strict")
    except (UnicodeDecodeError, LookupError):
        return None


def signable(part, secure, kind):
    return (not secure and part.get_content_type() == f"text/{kind}" and not is_attachment(part)
            and text_of(part) is not None)


def lines(text):
    return [l for l in re.split(r"\r\n|\r|\n", text) if l != ""]


def check_transfer_encoding(part, problems, name):
    cte = cte_of(part)
    raw = raw_bytes(part)
    if cte in ("7bit", "") and any(b > 127 for b in raw):
        problems.append(f"{name}: 7bit with 8-bit bytes")
    if cte in ("7bit", "8bit") and any(len(l.rstrip(b"\r")) > 998 for l in raw.split(b"\n")):
        problems.append(f"{name}: {cte} line over 998 bytes")
    if cte == "quoted-printable":
        if any(b > 127 for b in raw):
            problems.append(f"{name}: quoted-printable with 8-bit bytes")
        if any(len(l.rstrip(b"\r")) > 76 for l in raw.split(b"\n")):
            problems.append(f"{name}: quoted-printable line over 76 characters")
    if cte not in ("7bit", "8bit", "binary", "base64", "quoted-printable"):
        problems.append(f"{name}: transfer encoding {cte}")


def remove_signature(text, kind):
    """`text` without its one signature (and the line breaks or block the
    merge put around it); None when the signature is not there once."""
    if kind == "html":
        if text.count(HTML_SIGNATURE) != 1:
            return None
        return text.replace(HTML_SIGNATURE, "", 1)
    all_lines = re.split(r"\r\n|\r|\n", text)
    n = len(PLAIN_SIGNATURE)
    hits = [i for i in range(len(all_lines) - n + 1) if all_lines[i:i + n] == PLAIN_SIGNATURE]
    if len(hits) != 1:
        return None
    i = hits[0]
    before = all_lines[i - 1] if i > 0 else ""
    after = all_lines[i + n] if i + n < len(all_lines) else ""
    if before.startswith(">") and after.startswith(">"):
        return "\n".join(["> signature inside a quoted block"] + all_lines)
    return "\n".join(all_lines[:i] + all_lines[i + n:])


def check_signed(original, delivered, problems):
    for pname, policy in POLICIES.items():
        o = parse(original, policy)
        d = parse(delivered, policy)
        new = defects(d) - defects(o)
        if new:
            problems.append(f"{pname}: new defects {dict(new)}")
        if shape(o) != shape(d):
            problems.append(f"{pname}: MIME tree {shape(o)} became {shape(d)}")
            return
        ol = leaves(o)
        dl = leaves(d)
        expected = {kind: any(signable(p, s, kind) for p, s in ol) for kind in ("plain", "html")}
        found = collections.Counter()
        for (op, secure), (dp, _) in zip(ol, dl):
            name = f"{pname} {op.get_content_type()}"
            user_text = (op.get_content_maintype() == "text" and not is_attachment(op)
                         and op.get_content_subtype() in ("plain", "html"))
            if not user_text or secure:
                if decoded(op) != decoded(dp):
                    problems.append(f"{name}: content changed")
                continue
            kind = op.get_content_subtype()
            before = text_of(op)
            if before is None:
                if raw_bytes(op) != raw_bytes(dp) or cte_of(op) != cte_of(dp):
                    problems.append(f"{name}: unsignable text part rewritten")
                continue
            after = text_of(dp)
            if after is None:
                problems.append(f"{name}: delivered text not in its declared charset "
                                f"{dp.get_content_charset()}")
                continue
            check_transfer_encoding(dp, problems, name)
            has_signature = (HTML_SIGNATURE in after if kind == "html"
                             else "\n".join(PLAIN_SIGNATURE) in "\n".join(lines(after)))
            if has_signature:
                found[kind] += 1
                rest = remove_signature(after, kind)
                if rest is None:
                    problems.append(f"{name}: signature not there exactly once")
                    continue
                if rest.startswith("> signature inside"):
                    problems.append(f"{name}: signature inside a quoted block")
                    continue
                after = rest
            if kind == "html":
                # The merge may add a line break around its block.
                same = lines(before) == lines(after) or \
                    re.sub(r"\s+", "", before) == re.sub(r"\s+", "", after)
            else:
                same = lines(before) == lines(after)
            if not same:
                problems.append(f"{name}: the user's text changed")
            for key in ("Content-Disposition", "Content-ID", "Content-Description",
                        "Content-Language", "Content-Location"):
                if op.get(key) != dp.get(key):
                    problems.append(f"{name}: {key} {op.get(key)!r} became {dp.get(key)!r}")
        for kind in ("plain", "html"):
            want = 1 if expected[kind] else 0
            if found[kind] != want:
                problems.append(f"{pname}: {found[kind]} {kind} signatures, expected {want}")


def check_one(path, delivered_path, outcome):
    problems = []
    original = path.read_bytes()
    if outcome == "NotAMail":
        # Refused, not passed on: only right for a file without a header.
        body, _ = without_mbox_line(original)
        if re.match(rb"[!-9;-~]+:", body):
            problems.append("a mail with a header refused as no mail")
        if delivered_path.exists():
            problems.append("refused as no mail, yet delivered")
        return problems
    if not delivered_path.exists():
        return [f"not delivered ({outcome})"]
    delivered = delivered_path.read_bytes()
    if outcome == "Processed":
        check_signed(original, delivered, problems)
        return problems
    if outcome not in UNSIGNED_OUTCOMES:
        problems.append(f"outcome {outcome!r} does not say why it was left alone")
    body, mbox = without_mbox_line(original)
    expected = crlf(body)
    got, got_mbox = without_mbox_line(delivered)
    if got_mbox != mbox:
        problems.append("mbox From line not kept")
    if re.sub(MARKER, b"", got, count=1) != expected:
        problems.append(f"{outcome}: not byte for byte as it came")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zodo", required=True)
    parser.add_argument("--corpus", default=str(CORPUS))
    parser.add_argument("-v", "--verbose", action="store_true")
    parser.add_argument("names", nargs="*", help="only these messages (file names)")
    args = parser.parse_args()
    corpus = pathlib.Path(args.corpus)
    mails = sorted(corpus.glob("*/*.eml"))
    if args.names:
        mails = [m for m in mails if m.name in args.names or str(m.relative_to(corpus)) in
                 args.names]
    known = {}
    known_file = corpus / "KNOWN.tsv"
    if known_file.exists():
        for line in known_file.read_text().splitlines():
            if line and not line.startswith("#"):
                name, _, reason = line.partition("\t")
                known[name] = reason
    failures = []
    unexpected = []
    counts = collections.Counter()
    with tempfile.TemporaryDirectory() as tmp:
        data = pathlib.Path(tmp) / "data"
        run = lambda *a: subprocess.run(a, capture_output=True)  # noqa: E731
        r = run(args.zodo, "init", str(data))
        if r.returncode != 0:
            print(f"init failed: {r.stderr.decode()}", file=sys.stderr)
            return 1
        r = run(args.zodo, "--data", str(data), "db", "import", str(corpus / "config.json"))
        if r.returncode != 0:
            print(f"import failed: {r.stderr.decode()}", file=sys.stderr)
            return 1
        out = pathlib.Path(tmp) / "signed"
        # Flat names: the sign command writes DIR/<file name>.
        flat = pathlib.Path(tmp) / "in"
        flat.mkdir()
        names = {}
        for m in mails:
            rel = str(m.relative_to(corpus))
            target = flat / rel.replace("/", "__")
            target.write_bytes(m.read_bytes())
            names[str(target)] = (m, rel)
        r = run(args.zodo, "--data", str(data), "sign", "--out", str(out), *names)
        stderr = r.stderr.decode("utf-8", "replace")
        outcomes = {}
        # One line per message: "FILE: OUTCOME[ (reason)], from=..., ..."
        # (the line per message of the README); the outcome is its first word.
        for line in stderr.splitlines():
            for file in names:
                if line.startswith(file + ": "):
                    rest = line[len(file) + 2:]
                    if rest.startswith("not delivered: not a mail"):
                        outcomes[file] = "NotAMail"
                    else:
                        outcomes[file] = re.split(r"[ ,(]", rest, maxsplit=1)[0]
        for file, (m, rel) in names.items():
            outcome = outcomes.get(file, "?")
            counts[outcome] += 1
            problems = check_one(m, out / pathlib.Path(file).name, outcome)
            if args.verbose:
                print(f"{rel}: {outcome}{': ' + '; '.join(problems) if problems else ''}")
            if problems:
                failures.append(rel)
                if rel not in known:
                    unexpected.append(rel)
                    print(f"FAIL {rel} ({outcome}): {'; '.join(problems)}", file=sys.stderr)
            elif rel in known:
                unexpected.append(rel)
                print(f"PASS {rel}: listed in KNOWN.tsv, remove it", file=sys.stderr)
    passed = len(mails) - len(failures)
    print(f"corpus: {len(mails)} messages, {passed} pass, {len(failures)} fail "
          f"({len(failures) - len([f for f in failures if f not in known])} known); outcomes "
          f"{dict(sorted(counts.items()))}")
    for f in failures:
        if f in known:
            print(f"  known: {f}: {known[f]}")
    if len(mails) < 100 and not args.names:
        print("corpus: fewer than 100 messages", file=sys.stderr)
        return 1
    return 1 if unexpected else 0


sys.exit(main())
