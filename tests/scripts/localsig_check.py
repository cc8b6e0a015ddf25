#!/usr/bin/env python3
"""Local signatures on the bundled sample, as an administrator runs them.

1. `zodo localsig --all` writes every sample user's signature (one line per
   user on standard error); `zodo db export mail/alee.nsf` shows the
   profiles with the rich-text, HTML and plain signature; a second run
   changes nothing.
2. The group report reaches mail.box and, through `zodo server`, outbound/;
   Python's email package reads it without defects: From, To, Subject, an
   HTML body in US-ASCII with the counts.
3. `tell zodo localsig user ...` on the running server's console.
4. A group of many users, one of them with a name beyond ASCII: the report
   goes out with the report attached as search.html, the name as an HTML
   character reference.
5. `zodo localsig --export DIR --group ...`: one .htm and one .txt per address.
"""
import argparse
import email
import email.policy
import json
import pathlib
import subprocess
import sys
import tempfile
import time

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def run(zodo, data, *args, ok=True):
    r = subprocess.run([zodo, "--data", str(data), *args], capture_output=True, text=True)
    if ok and r.returncode != 0:
        failures.append(f"zodo {' '.join(args)}: exit {r.returncode}: {r.stderr}")
    return r


def parse(path):
    return email.message_from_bytes(path.read_bytes(), policy=email.policy.default)


def defects(msg):
    return [type(d).__name__ for part in msg.walk() for d in part.defects]


def profiles(zodo, data, db):
    exported = json.loads(run(zodo, data, "db", "export", db).stdout)
    return {p["name"]: {i["name"]: i for i in p["items"]} for p in exported.get("profiles", [])}


def wait_for(predicate, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return False


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--zodo", required=True)
    zodo = ap.parse_args().zodo
    with tempfile.TemporaryDirectory(prefix="localsig_check_") as tmp:
        data = pathlib.Path(tmp) / "data"
        subprocess.run([zodo, "init", "--sample", str(data)], check=True, capture_output=True)

        # 1. The one-shot tool and what a mail file holds afterwards.
        r = run(zodo, data, "localsig", "--all")
        lines = sorted(line for line in r.stderr.splitlines() if line.startswith("CN="))
        check("first run", lines, [
            "CN=Ann Lee/OU=Sales/O=Acme: written (mail/alee.nsf)",
            "CN=Bob Ngata/OU=Support/O=Acme: written (mail/bngata.nsf)",
            "CN=Chen Wei/OU=Finance/O=Acme: written (mail/cwei.nsf)"])
        ann = profiles(zodo, data, "mail/alee.nsf")
        check("calendar profile items",
              sorted(ann.get("CalendarProfile", {})),
              ["EnableSignature", "Owner", "SignatureOption", "Signature_1", "Signature_Rich",
               "TimeZone"])
        check("rich text", ann["CalendarProfile"]["Signature_Rich"]["type"], "richtext")
        check("HTML", "<b>Ann Lee</b>" in ann["iNotesProfile"]["HTMLSignature"]["value"], True)
        check("plain", ann["CalendarProfile"]["Signature_1"]["value"].startswith(
            "Kind regards,\nAnn Lee\nSales Director"), True)
        r = run(zodo, data, "localsig", "--all")
        check("second run", sorted(set(line.split(": ", 1)[1] for line in r.stderr.splitlines()
                                       if line.startswith("CN="))), ["unchanged"])

        # 2. The report through the mail service.
        server = subprocess.Popen([zodo, "--data", str(data), "server", "--threads", "1",
                                   "--no-stdin"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            outbound = data / "outbound"
            check("report delivered", wait_for(lambda: len(list(outbound.glob("*.eml"))) >= 2),
                  True)
            reports = [parse(p) for p in sorted(outbound.glob("*.eml"))]
            report = next((m for m in reports if "Customer Facing" in m.get_content()), None)
            check("Customer Facing report", report is not None, True)
            if report is not None:
                check("defects", defects(report), [])
                check("From", str(report["From"]),
                      '"Larkspur Dori Varazeded(Do Not Reply)" <noreply@acme.example>')
                check("To", [a.addr_spec for a in report["To"].addresses],
                      ["postmaster@acme.example"])
                check("Subject", str(report["Subject"]), "Signature Update Notification Report")
                check("type", (report.get_content_type(), report.get_content_charset()),
                      ("text/html", "us-ascii"))
                body = report.get_content()
                check("counts", "New users created: 2" in body and "Users updated: 0" in body,
                      True)
                check("user line", "New User 'CN=Ann Lee/OU=Sales/O=Acme'- generating signature"
                      in body, True)

            # 3. The console of the running server.
            before = len(list(outbound.glob("*.eml")))
            r = run(zodo, data, "console", "tell zodo localsig user Ann Lee")
            check("console answer", r.stdout.strip(),
                  "zodo: local signatures: checkuser Ann Lee done (console log)")
            log = (data / "console.log").read_text(errors="replace")
            check("console log", "No change detected for user CN=Ann Lee/OU=Sales/O=Acme" in log,
                  True)
            check("no report for no change", len(list(outbound.glob("*.eml"))), before)
        finally:
            run(zodo, data, "console", "quit", ok=False)
            server.wait(timeout=30)

        # 4. Many users: the report becomes an attachment.
        people = [{"key": f"people/u{i}", "items": [
            {"name": "Form", "type": "text", "value": "Person"},
            {"name": "FullName", "type": "textlist", "value": [f"CN=User {i:04d}/O=Acme"]},
            {"name": "InternetAddress", "type": "text", "value": f"u{i}@acme.example"},
            {"name": "MailSystem", "type": "text", "value": "1"},
            {"name": "MailFile", "type": "text", "value": f"mail/u{i}.nsf"}]} for i in range(900)]
        people.append({"key": "people/zoe", "items": [
            {"name": "Form", "type": "text", "value": "Person"},
            {"name": "FullName", "type": "textlist", "value": ["CN=Zoë Müller/O=Acme"]},
            {"name": "InternetAddress", "type": "text", "value": "zoë@acme.example"},
            {"name": "MailSystem", "type": "text", "value": "1"},
            {"name": "MailFile", "type": "text", "value": "mail/zoe.nsf"}]})
        people.append({"key": "groups/many", "items": [
            {"name": "Form", "type": "text", "value": "Group"},
            {"name": "ListName", "type": "text", "value": "Many"},
            {"name": "Members", "type": "textlist",
             "value": [f"CN=User {i:04d}/O=Acme" for i in range(900)] + ["CN=Zoë Müller/O=Acme"]}]})
        many = pathlib.Path(tmp) / "many.json"
        many.write_text(json.dumps({"database": "names.nsf", "documents": people}))
        run(zodo, data, "db", "import", str(many))
        config = pathlib.Path(tmp) / "config.json"
        config.write_text(json.dumps({"database": "zodo.nsf", "documents": [{
            "key": "userconfig/many", "items": [
                {"name": "Form", "type": "text", "value": "UserConfig"},
                {"name": "ConfigName", "type": "text", "value": "Many users"},
                {"name": "GroupName", "type": "text", "value": "Many"},
                {"name": "UserSignature", "type": "text", "value": "DEFAULT"},
                {"name": "LocalSignatureType", "type": "text", "value": "2"},
                {"name": "ReportEmail", "type": "text", "value": "postmaster@acme.example"}]}]}))
        run(zodo, data, "db", "import", str(config))
        for old in (data / "outbound").glob("*.eml"):
            old.unlink()
        r = run(zodo, data, "localsig", "--group", "Many", ok=False)
        check("many users: one line each", len([line for line in r.stderr.splitlines()
                                                if line.startswith("CN=")]), 901)
        run(zodo, data, "router")
        delivered = [parse(p) for p in (data / "outbound").glob("*.eml")]
        check("one report", len(delivered), 1)
        if delivered:
            msg = delivered[0]
            check("attached: defects", defects(msg), [])
            check("attached: type", msg.get_content_type(), "multipart/mixed")
            parts = [p for p in msg.iter_attachments()]
            check("attachment name", [p.get_filename() for p in parts], ["search.html"])
            if parts:
                page = parts[0].get_payload(decode=True).decode("ascii")
                check("page", page.startswith("<html><title>Signature Update Notification Report"
                                              "</title><body>"), True)
                check("name beyond ASCII", "New User 'CN=Zo&#235; M&#252;ller/O=Acme'" in page,
                      True)
                check("count", "New users created: 901" in page, True)
            body = msg.get_body(preferencelist=("html",))
            check("short body", body is not None and "attched file" in body.get_content(), True)

        # 5. Files for other mail clients.
        out = pathlib.Path(tmp) / "files"
        run(zodo, data, "localsig", "--export", str(out), "--group", "Customer Facing")
        check("exported files", sorted(p.name for p in out.iterdir()),
              ["ann.lee@acme.example.htm", "ann.lee@acme.example.txt",
               "bob.ngata@acme.example.htm", "bob.ngata@acme.example.txt"])

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
