"""A private Postfix on loopback ports, `zodo milter` beside it and an SMTP
sink behind it, for the milter's integration test and its benchmark.

Postfix runs from its own configuration, queue and data directories in a
temporary folder (`postfix -c DIR start`, as root, mail_owner postfix). It
listens on loopback ports: `milter_port` passes every message through
the milter (smtpd_milters), `plain_port` does not; mail submitted with
Postfix's sendmail(1) (`sendmail`) passes the milter too (non_smtpd_milters).
With `submission=True` a third port, `submission_port`, takes SMTP
authentication (any user, password `SUBMISSION_PASSWORD`, checked by a small
server speaking Dovecot's authentication protocol) and passes the milter.
Everything is relayed to the sink, which keeps what arrives.

`Setup.close()` stops Postfix and the milter and removes the folder; use
the object as a context manager so that happens on every path.
"""

import base64
import os
import shutil
import socket
import socketserver
import subprocess
import tempfile
import threading
import time

POSTFIX = shutil.which("postfix", path="/usr/sbin:/usr/bin:/sbin:/bin")
POSTFIX_SENDMAIL = "/usr/sbin/sendmail"


def missing_requirement(zodo):
    """Why the fixture cannot run here, or None."""
    if POSTFIX is None:
        return "Postfix is not installed (scripts/install-deps.sh installs it)"
    if os.geteuid() != 0:
        return "starting Postfix needs root"
    try:
        import pwd

        pwd.getpwnam("postfix")
    except KeyError:
        return "no postfix user"
    probe = subprocess.run([zodo, "milter", "--help"], capture_output=True, text=True)
    if probe.returncode != 0:
        return "zodo was built without libmilter"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Arrival:
    def __init__(self, sender, recipients, data):
        self.sender = sender
        self.recipients = recipients
        self.data = data  # bytes, CR LF, dots unstuffed
        self.time = time.monotonic()


class _SinkHandler(socketserver.StreamRequestHandler):
    """Just enough SMTP to take what Postfix relays."""

    def handle(self):
        sink = self.server.sink
        self.wfile.write(b"220 sink ESMTP\r\n")
        sender, recipients = None, []
        while True:
            line = self.rfile.readline()
            if not line:
                return
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                self.wfile.write(b"250-sink\r\n250-8BITMIME\r\n250 PIPELINING\r\n")
            elif verb == b"MAIL":
                sender, recipients = line[10:].strip().decode("utf-8", "replace"), []
                self.wfile.write(b"250 ok\r\n")
            elif verb == b"RCPT":
                recipients.append(line[8:].strip().decode("utf-8", "replace"))
                self.wfile.write(b"250 ok\r\n")
            elif verb == b"DATA":
                self.wfile.write(b"354 go on\r\n")
                self.wfile.flush()
                lines = []
                while True:
                    chunk = self.rfile.readline()
                    if not chunk or chunk in (b".\r\n", b".\n"):
                        break
                    lines.append(chunk[1:] if chunk.startswith(b".") else chunk)
                sink.add(Arrival(sender, recipients, b"".join(lines)))
                self.wfile.write(b"250 queued\r\n")
            elif verb == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:  # RSET, NOOP and the rest
                self.wfile.write(b"250 ok\r\n")
            self.wfile.flush()


class _SinkServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Sink:
    def __init__(self):
        self.port = free_port()
        self.arrivals = []
        self.cond = threading.Condition()
        self.server = _SinkServer(("127.0.0.1", self.port), _SinkHandler)
        self.server.sink = self
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def add(self, arrival):
        with self.cond:
            self.arrivals.append(arrival)
            self.cond.notify_all()

    def wait_for(self, predicate, timeout):
        """The first arrival for which predicate holds, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for a in self.arrivals:
                    if predicate(a):
                        return a
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def wait_count(self, predicate, count, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = [a for a in self.arrivals if predicate(a)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return found
                self.cond.wait(left)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


SUBMISSION_PASSWORD = "letmein"


class _AuthHandler(socketserver.StreamRequestHandler):
    """Dovecot's authentication protocol, as far as Postfix's smtpd uses it:
    PLAIN with an initial response, any user with the one password."""

    def handle(self):
        self.wfile.write(b"VERSION\t1\t2\nMECH\tPLAIN\tplaintext\nSPID\t1\nCUID\t1\n"
                         b"COOKIE\t" + b"0" * 32 + b"\nDONE\n")
        self.wfile.flush()
        while True:
            line = self.rfile.readline()
            if not line:
                return
            fields = line.rstrip(b"\n").split(b"\t")
            if fields[0] != b"AUTH" or len(fields) < 3:
                continue
            request = fields[1]
            response = [f[5:] for f in fields if f.startswith(b"resp=")]
            user = b""
            ok = False
            if response:
                try:
                    parts = base64.b64decode(response[0]).split(b"\0")
                    user, ok = parts[1], parts[2] == SUBMISSION_PASSWORD.encode()
                except (ValueError, IndexError):
                    ok = False
            verdict = b"OK" if ok else b"FAIL"
            self.wfile.write(verdict + b"\t" + request + b"\tuser=" + user + b"\n")
            self.wfile.flush()


class _AuthServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


MASTER_CF = """\
127.0.0.1:{milter_port} inet n - n - - smtpd
127.0.0.1:{plain_port} inet n - n - - smtpd -o smtpd_milters=
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/lib
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
meta_directory = /etc/postfix
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file = {root}/postfix.log
maillog_file_prefixes = {root}
myhostname = zodo-test.localdomain
mydomain = localdomain
myorigin = $myhostname
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
relayhost = [127.0.0.1]:{sink_port}
smtp_bind_address = 127.0.0.1
smtp_dns_support_level = disabled
smtp_tls_security_level = none
smtpd_tls_security_level = none
smtputf8_enable = no
in_flow_delay = 0
default_destination_concurrency_limit = 50
smtp_destination_concurrency_limit = 50
default_process_limit = 200
smtpd_milters = {milter_address}
non_smtpd_milters = {milter_address}
milter_default_action = accept
milter_protocol = 6
"""


# The submission service: SMTP authentication through the authentication
# server above, the milter as on the milter port.
SUBMISSION_MAIN_CF = """\
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:{auth_port}
smtpd_sasl_security_options = noanonymous
"""

SUBMISSION_MASTER_CF = """\
127.0.0.1:{submission_port} inet n - n - - smtpd -o smtpd_sasl_auth_enable=yes
"""


class Setup:
    """Sink, milter and Postfix, started in that order."""

    def __init__(self, zodo, keep=False, milter_args=(), unix_socket=False, submission=False):
        self.zodo = zodo
        self.unix_socket = unix_socket
        self.submission = submission
        self.auth = None
        self.keep = keep
        self.root = tempfile.mkdtemp(prefix="zodo-postfix-")
        # Postfix's own processes run as `postfix` and must reach the queue.
        os.chmod(self.root, 0o755)
        self.conf = os.path.join(self.root, "conf")
        self.data = os.path.join(self.root, "zodo")
        self.milter = None
        self.milter_log = None
        self.postfix_started = False
        self.sink = None
        try:
            self._start(milter_args)
        except BaseException:
            self.close()
            raise

    def _start(self, milter_args):
        self.sink = Sink()
        subprocess.run([self.zodo, "init", "--sample", self.data], check=True,
                       capture_output=True)
        self.milter_listen_port = free_port()
        socket_path = os.path.join(self.root, "milter.sock")
        if self.unix_socket:
            where = "unix:" + socket_path
            self.milter_address = where
        else:
            where = "inet:%d@127.0.0.1" % self.milter_listen_port
            self.milter_address = "inet:127.0.0.1:%d" % self.milter_listen_port
        self.milter_log = open(os.path.join(self.root, "milter.log"), "wb")
        self.milter = subprocess.Popen(
            [self.zodo, "--data", self.data, "milter", "--socket", where, *milter_args],
            stdout=self.milter_log, stderr=subprocess.STDOUT)
        if self.unix_socket:
            self._wait_path(socket_path, self.milter)
            os.chmod(socket_path, 0o666)  # Postfix connects as `postfix`
        else:
            self._wait_port(self.milter_listen_port, self.milter)

        self.milter_port = free_port()
        self.plain_port = free_port()
        self.submission_port = free_port()
        self.auth_port = free_port()
        if self.submission:
            self.auth = _AuthServer(("127.0.0.1", self.auth_port), _AuthHandler)
            threading.Thread(target=self.auth.serve_forever, daemon=True).start()
        os.makedirs(self.conf)
        os.makedirs(os.path.join(self.root, "queue"))
        os.makedirs(os.path.join(self.root, "lib"))
        shutil.chown(os.path.join(self.root, "lib"), "postfix", "postfix")
        fields = dict(root=self.root, sink_port=self.sink.port,
                      milter_address=self.milter_address,
                      milter_port=self.milter_port, plain_port=self.plain_port,
                      submission_port=self.submission_port, auth_port=self.auth_port)
        with open(os.path.join(self.conf, "main.cf"), "w") as f:
            f.write(MAIN_CF.format(**fields))
            if self.submission:
                f.write(SUBMISSION_MAIN_CF.format(**fields))
        with open(os.path.join(self.conf, "master.cf"), "w") as f:
            f.write(MASTER_CF.format(**fields))
            if self.submission:
                f.write(SUBMISSION_MASTER_CF.format(**fields))
        env = dict(os.environ, MAIL_CONFIG=self.conf)
        run = subprocess.run([POSTFIX, "-c", self.conf, "start"], env=env,
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("postfix start failed:\n%s%s%s" % (run.stdout, run.stderr,
                                                                  self.postfix_log()))
        self.postfix_started = True
        self._wait_port(self.milter_port)
        self._wait_port(self.plain_port)
        if self.submission:
            self._wait_port(self.submission_port)

    def _wait_path(self, path, process, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("the milter ended at start:\n" + self.milter_output())
            if os.path.exists(path):
                return
            time.sleep(0.05)
        raise RuntimeError("no socket " + path)

    def _wait_port(self, port, process=None, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process is not None and process.poll() is not None:
                raise RuntimeError("the milter ended at start:\n" + self.milter_output())
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nothing listens on port %d" % port)

    def sendmail(self, sender, recipients, message):
        """Submits through Postfix's sendmail(1): the non-SMTP path."""
        env = dict(os.environ, MAIL_CONFIG=self.conf)
        subprocess.run([POSTFIX_SENDMAIL, "-C", self.conf, "-f", sender, "--", *recipients],
                       input=message, env=env, check=True, capture_output=True)

    def milter_output(self):
        try:
            with open(os.path.join(self.root, "milter.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def postfix_log(self):
        try:
            with open(os.path.join(self.root, "postfix.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop_milter(self, timeout=30):
        """SIGTERM; the milter's exit code (None when it had to be killed)."""
        if self.milter is None or self.milter.poll() is not None:
            return self.milter.returncode if self.milter else None
        self.milter.terminate()
        try:
            return self.milter.wait(timeout)
        except subprocess.TimeoutExpired:
            self.milter.kill()
            self.milter.wait()
            return None

    def close(self):
        if self.postfix_started:
            env = dict(os.environ, MAIL_CONFIG=self.conf)
            subprocess.run([POSTFIX, "-c", self.conf, "stop"], env=env, capture_output=True)
            pid_file = os.path.join(self.root, "queue", "pid", "master.pid")
            deadline = time.monotonic() + 10
            while os.path.exists(pid_file) and time.monotonic() < deadline:
                time.sleep(0.1)
            if os.path.exists(pid_file):  # a master that did not stop
                try:
                    with open(pid_file) as f:
                        os.kill(int(f.read().split()[0]), 9)
                except (OSError, ValueError, IndexError):
                    pass
            self.postfix_started = False
        if self.milter is not None:
            self.stop_milter()
        if self.milter_log is not None:
            self.milter_log.close()
            self.milter_log = None
        if self.sink is not None:
            self.sink.close()
            self.sink = None
        if self.auth is not None:
            self.auth.shutdown()
            self.auth.server_close()
            self.auth = None
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
