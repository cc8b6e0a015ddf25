"""The mails the throughput benchmarks send: the sample's plain mail and
Outlook reply and a mail with an attachment, with CR LF line ends."""

import os
import re
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

MAILS = ["examples/mail/plain.eml", "examples/mail/reply.eml",
         "tests/data/mail/06_mixed_attachment.eml"]


def load_messages(extra=()):
    """The MAILS and then `extra` (paths from the repository's root)."""
    out = []
    for name in list(MAILS) + list(extra):
        with open(os.path.join(ROOT, name), "rb") as f:
            out.append(re.sub(rb"\r?\n", b"\r\n", f.read()))
    return out


def init_sample_server(zodo, data_dir):
    """A server at `data_dir` made as `zodo init --sample` makes it."""
    subprocess.run([zodo, "init", "--sample", data_dir], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
