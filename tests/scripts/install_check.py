#!/usr/bin/env python3
"""`cmake --install` and the installed program, as an administrator uses it.

1. The install holds the program, the add-in and the platform library in a
   private library folder, the design files `zodo init` needs (and the
   sample), the manual page, the systemd units (naming the installed
   program) and the services' settings file; the program's and the
   libraries' run paths are relative to themselves, never the build tree.
2. The install is moved elsewhere (so that it cannot lean on where it was
   put, nor on the build tree) and run from an unrelated working directory:
   `zodo init` makes a clean server from the installed design, `zodo sign`
   signs a mail with the add-in loaded from the install (standard output
   is the mail and nothing else, even at the log level that writes the
   most), a path in notes.ini EXTMGR_ADDINS still wins, `zodo init
   --sample` finds the installed sample, `zodo help` answers and the
   manual page has every command it lists.
3. With --package DEB: the Debian package holds the same files under /usr,
   its units, /etc/default/zodo as a conffile and the maintainer scripts;
   its contents, unpacked anywhere, run the same way.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

FAILURES = []

MAIL = (
    "From: Jane Doe <jane.doe@globex.example>\r\n"
    "To: someone@example.org\r\n"
    "Subject: Hello\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=us-ascii\r\n"
    "\r\n"
    "<html><body><p>Hello.</p></body></html>\r\n"
)


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)
    return condition


def run(args, cwd, **kwargs):
    return subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, **kwargs)


def runpath(binary):
    r = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True)
    m = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[(.*)\]", r.stdout)
    return m.group(1) if m else ""


def find_one(root, pattern):
    found = sorted(root.glob(pattern))
    return found[0] if found else None


def check_tree(prefix, what):
    """The installed files below `prefix`; the program's path."""
    program = prefix / "bin" / "zodo"
    check(program.is_file() and os.access(program, os.X_OK), f"{what}: bin/zodo")
    addin = find_one(prefix, "lib*/**/zodo/libzodo.so")
    notes = find_one(prefix, "lib*/**/zodo/libnotes.so")
    check(addin is not None and notes is not None, f"{what}: libzodo.so and libnotes.so in lib/zodo")
    for binary in filter(None, [program, addin, notes]):
        path = runpath(binary)
        check(path.startswith("$ORIGIN") and "/work" not in path and "build" not in path,
              f"{what}: {binary.name}'s run path is relative to itself: {path!r}")
    share = prefix / "share" / "zodo" / "examples"
    for name in ("design/notes.ini", "design/names.json", "design/zodo.json", "zodo.json",
                 "names.json", "notes.ini"):
        check((share / name).is_file(), f"{what}: share/zodo/examples/{name}")
    check((prefix / "share" / "man" / "man1" / "zodo.1").is_file(), f"{what}: the manual page")
    for unit in ("zodo-server", "zodo-milter"):
        path = find_one(prefix, f"lib/systemd/system/{unit}.service")
        if check(path is not None, f"{what}: {unit}.service"):
            text = path.read_text()
            check(re.search(r"^User=zodo$", text, re.M) and "ProtectSystem=strict" in text
                  and "NoNewPrivileges=yes" in text and "/var/lib/zodo" in text,
                  f"{what}: {unit}.service runs as zodo on /var/lib/zodo, hardened")
            yield_exec = re.search(r"^ExecStart=(\S+)", text, re.M)
            check(yield_exec is not None and yield_exec.group(1).endswith("/bin/zodo"),
                  f"{what}: {unit}.service starts the installed program")
    return program


def check_runs(program, root, what):
    """Runs the installed program from an unrelated folder on a clean data
    directory."""
    elsewhere = root / "elsewhere"
    elsewhere.mkdir(parents=True, exist_ok=True)
    data = root / "data"
    r = run([program, "init", data], elsewhere, text=True)
    check(r.returncode == 0 and (data / "zodo.nsf").is_file() and (data / "names.nsf").is_file(),
          f"{what}: zodo init from the installed design\n{r.stderr}")
    people = root / "people.json"
    people.write_text("""{"database": "names.nsf", "documents": [
  {"key": "people/jane.doe", "items": [
    {"name": "Form", "type": "text", "value": "Person"},
    {"name": "FullName", "type": "textlist", "value": ["CN=Jane Doe/O=Globex", "Jane Doe"]},
    {"name": "InternetAddress", "type": "text", "value": "jane.doe@globex.example"}]}]}""")
    config = root / "config.json"
    config.write_text("""{"database": "zodo.nsf", "documents": [
  {"key": "config/default", "items": [
    {"name": "Form", "type": "text", "value": "Configuration"},
    {"name": "ConfigName", "type": "text", "value": "DEFAULT"},
    {"name": "SignatureType", "type": "text", "value": "Default"},
    {"name": "SortNumber", "type": "number", "value": 100},
    {"name": "UseHTMLFile", "type": "text", "value": "1"},
    {"name": "ErizaVavHTMLFile", "type": "text", "value": "<p>Installed signature</p>"}]}]}""")
    for file in (people, config):
        r = run([program, "--data", data, "db", "import", file], elsewhere, text=True)
        check(r.returncode == 0, f"{what}: db import {file.name}\n{r.stderr}")
    # The level that writes the most: nothing of it may reach the mail.
    with open(data / "notes.ini", "a") as ini:
        ini.write("LKeSigLogLevel=3\n")
    mail = root / "hello.eml"
    mail.write_bytes(MAIL.encode())
    r = run([program, "--data", data, "sign", mail], elsewhere)
    out, err = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
    check(r.returncode == 0 and "hello.eml: Processed" in err,
          f"{what}: zodo sign loads the installed add-in and signs\n{err[-2000:]}")
    header, _, body = out.partition("\r\n\r\n")
    check(out.startswith("X-LKeSigProcessed:") or out.startswith("From:")
          or "From: Jane Doe" in header, f"{what}: standard output opens with the mail\n{out[:300]}")
    check("Installed signature" in body and "Varazeded" not in out and "Unloaded" not in out
          and "RIZAVAV" not in out, f"{what}: standard output is the signed mail alone\n{out}")
    # A path in notes.ini EXTMGR_ADDINS wins over the add-in beside the
    # program: a wrong one is reported, not replaced by a guess.
    ini = (data / "notes.ini").read_text()
    (data / "notes.ini").write_text(ini + f"EXTMGR_ADDINS={root}/nowhere/libzodo.so\n")
    r = run([program, "--data", data, "sign", mail], elsewhere, text=True)
    check(r.returncode != 0 and f"cannot load add-in {root}/nowhere/libzodo.so" in r.stderr,
          f"{what}: EXTMGR_ADDINS with a path wins\n{r.stderr[-1000:]}")
    (data / "notes.ini").write_text(ini)
    sample = root / "sample"
    r = run([program, "init", "--sample", sample], elsewhere, text=True)
    check(r.returncode == 0 and (sample / "lookup" / "offices.nsf").exists(),
          f"{what}: zodo init --sample from the installed sample\n{r.stderr}")
    r = run([program, "help"], elsewhere, text=True)
    check(r.returncode == 0 and "sign" in r.stdout and "server" in r.stdout, f"{what}: zodo help")
    # The manual page names every command the program has.
    commands = re.findall(r"^  ([a-z]+)\s", r.stdout.split("Subcommands:", 1)[-1], re.M)
    manual = (program.parent.parent / "share" / "man" / "man1" / "zodo.1").read_text()
    for command in commands:
        check(re.search(r"zodo\\?\s*" + command + r"\b", manual.replace('"', "")) is not None,
              f"{what}: the manual page has no entry for zodo {command}")


def install(build, root):
    staged = root / "staged"
    r = run(["cmake", "--install", build, "--prefix", staged], root, text=True)
    if not check(r.returncode == 0, f"cmake --install\n{r.stdout}\n{r.stderr}"):
        return
    check((staged / "etc" / "default" / "zodo").is_file(), "install: etc/default/zodo")
    # Moved after the install: nothing may depend on where it was put.
    moved = root / "moved"
    staged.rename(moved)
    program = check_tree(moved, "install")
    check_runs(program, root / "run-install", "install")


def package(deb, root):
    r = run(["dpkg-deb", "--contents", deb], root, text=True)
    if not check(r.returncode == 0, f"dpkg-deb --contents {deb}\n{r.stderr}"):
        return
    listing = r.stdout
    for path in ("./usr/bin/zodo", "/zodo/libzodo.so", "./usr/share/zodo/examples/design/zodo.json",
                 "./usr/share/man/man1/zodo.1", "./usr/lib/systemd/system/zodo-server.service",
                 "./usr/lib/systemd/system/zodo-milter.service", "./etc/default/zodo"):
        check(path in listing, f"package: {path}")
    control = root / "control"
    r = run(["dpkg-deb", "--control", deb, control], root, text=True)
    if check(r.returncode == 0, "package: control files"):
        fields = (control / "control").read_text()
        check(re.search(r"^Depends:.*adduser", fields, re.M) and "libicu" in fields,
              f"package: dependencies\n{fields}")
        check((control / "conffiles").read_text().split() == ["/etc/default/zodo"],
              "package: /etc/default/zodo is a conffile")
        postinst = (control / "postinst").read_text()
        check("adduser --system" in postinst and "/var/lib/zodo" in postinst
              and "zodo init" in postinst, "package: postinst makes the user and the data")
    unpacked = root / "unpacked"
    r = run(["dpkg-deb", "--extract", deb, unpacked], root, text=True)
    if check(r.returncode == 0, "package: extracts"):
        program = check_tree(unpacked / "usr", "package")
        server = (unpacked / "usr/lib/systemd/system/zodo-server.service").read_text()
        check("ExecStart=/usr/bin/zodo " in server, "package: the unit starts /usr/bin/zodo")
        check_runs(program, root / "run-package", "package")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree to install from")
    parser.add_argument("--package", help="a .deb to check as well")
    args = parser.parse_args()
    if shutil.which("readelf") is None:
        print("readelf is missing: skipped")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "install").mkdir()
        install(pathlib.Path(args.build).resolve(), root / "install")
        if args.package:
            (root / "package").mkdir()
            package(pathlib.Path(args.package).resolve(), root / "package")
    print(f"{0 if FAILURES else 1} passed, {len(FAILURES)} failed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
