"""Starts the real binary beside a fixture public_html and talks raw HTTP to it.

Every test copies the built program into a fresh temporary folder, lays out a
`public_html` beside it, starts it (under wine64 for the .exe), waits until
127.0.0.1:8080 answers, and ends it by its process id. A stub browser launcher
is put first on the search path so that no real browser opens.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

HOST, PORT = "127.0.0.1", 8080
EXE = os.environ.get("SITEBOX_EXE", "")
WINE = bool(os.environ.get("SITEBOX_WINE"))
BUILD_DIR = os.environ.get("SITEBOX_BUILD_DIR", "")
WINE64 = "/usr/lib/wine/wine64"

_STUB_XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/launched.txt"
"""


def port_is_free():
    s = socket.socket()
    try:
        s.settimeout(0.2)
        return s.connect_ex((HOST, PORT)) != 0
    finally:
        s.close()


def wait_port_free(timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if port_is_free():
            return True
        time.sleep(0.05)
    return False


def make_tree(root, files):
    """files: {relative path: bytes | str | None (folder)}."""
    os.makedirs(root, exist_ok=True)
    for rel, content in files.items():
        path = os.path.join(root, *rel.split("/"))
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, str):
            content = content.encode("utf-8")
        with open(path, "wb") as f:
            f.write(content)


class Server:
    """One run of the program.

    site: dict for make_tree, or None for no public_html at all.
    start() waits for the port or for the process to end (failure paths).
    """

    def __init__(self, site=None, folder_name="app", stdin_data=None, args=(), cwd=None,
                 env=None, wait_for_port=True, keep_stdin_open=False, preexec=None, make_public=True,
                 pass_fds=(), check_port=True):
        self.tmp = tempfile.mkdtemp(prefix="sitebox-e2e-")
        self.dir = os.path.join(self.tmp, folder_name)
        os.makedirs(self.dir)
        self.exe_name = "sitebox.exe" if WINE else "sitebox"
        self.exe = os.path.join(self.dir, self.exe_name)
        shutil.copy2(EXE, self.exe)
        self.public = os.path.join(self.dir, "public_html")
        if site is not None and make_public:
            make_tree(self.public, site)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        stub = os.path.join(self.bin, "xdg-open")
        with open(stub, "w") as f:
            f.write(_STUB_XDG_OPEN)
        os.chmod(stub, 0o755)
        self.stdin_data = stdin_data
        self.keep_stdin_open = keep_stdin_open
        self.args = list(args)
        self.cwd = cwd or self.tmp
        self.extra_env = env or {}
        self.wait_for_port = wait_for_port
        self.preexec = preexec
        self.pass_fds = tuple(pass_fds)  # descriptors the program inherits from its parent
        self.check_port = check_port  # False when the test holds 8080 on purpose
        self.proc = None
        self.out_path = os.path.join(self.tmp, "stdout.txt")
        self.err_path = os.path.join(self.tmp, "stderr.txt")

    # -- process ---------------------------------------------------------
    def command(self):
        if WINE:
            return [WINE64, self.exe] + self.args
        return [self.exe] + self.args

    def environment(self):
        env = dict(os.environ)
        env["PATH"] = self.bin + ":" + env.get("PATH", "/usr/bin:/bin")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if WINE:
            env.setdefault("WINEDEBUG", "-all")
            env.setdefault("WINELOADER", WINE64)
        # Sanitizer reports must fail a test, not scroll by.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        env.update(self.extra_env)
        return env

    def start(self):
        # Under Wine a listening socket of the server a previous test killed
        # can outlive its process for a moment inside wineserver; a start that
        # loses that race reports the taken port. Start again then, unless the
        # test holds the port on purpose.
        for attempt in range(3):
            self._start_once()
            if not (self.check_port and self.wait_for_port and self.proc.poll() is not None
                    and b"Error starting server" in self.stdout()):
                return self
            self._out.close()
            self._err.close()
            time.sleep(0.5)
        return self

    def _start_once(self):
        if self.check_port and not wait_port_free():
            raise AssertionError("127.0.0.1:8080 is taken before the test starts")
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        if self.stdin_data is None and not self.keep_stdin_open:
            stdin = subprocess.DEVNULL
        else:
            stdin = subprocess.PIPE
        self.proc = subprocess.Popen(self.command(), stdin=stdin, stdout=self._out, stderr=self._err,
                                     cwd=self.cwd, env=self.environment(), preexec_fn=self.preexec,
                                     pass_fds=self.pass_fds)
        if self.stdin_data is not None:
            self.proc.stdin.write(self.stdin_data)
            self.proc.stdin.flush()
            if not self.keep_stdin_open:
                self.proc.stdin.close()
        if self.wait_for_port:
            end = time.time() + 30
            while time.time() < end:
                if self.proc.poll() is not None or not port_is_free():
                    return
                time.sleep(0.02)
            raise AssertionError("server did not start listening")

    def wait(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        for f in ("_out", "_err"):
            if hasattr(self, f):
                getattr(self, f).close()
        wait_port_free()

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def launched(self):
        p = os.path.join(self.bin, "launched.txt")
        if not os.path.exists(p):
            return None
        with open(p, "rb") as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        self.cleanup()
        return False


# -- raw HTTP ------------------------------------------------------------

def connect(timeout=10.0):
    s = socket.create_connection((HOST, PORT), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def exchange(data, timeout=10.0, half_close=False):
    """Sends raw bytes and reads until the server closes the connection."""
    s = connect(timeout)
    try:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return read_all(s, timeout)
    finally:
        s.close()


def read_all(s, timeout=10.0):
    s.settimeout(timeout)
    chunks = []
    while True:
        try:
            b = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not b:
            break
        chunks.append(b)
    return b"".join(chunks)


class Response:
    def __init__(self, status_line, headers, body, raw_head):
        self.status_line = status_line
        self.status = int(status_line.split(b" ")[1])
        self.headers = headers  # list of (name, value) as bytes, in order
        self.body = body
        self.raw_head = raw_head

    def header(self, name):
        name = name.lower().encode() if isinstance(name, str) else name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v.decode("latin-1")
        return None

    def names(self):
        return [k.decode() for k, _ in self.headers]

    def masked_head(self):
        """The head with the Date value replaced, for exact comparisons."""
        return re.sub(rb"\r\nDate: [^\r]*", b"\r\nDate: <date>", self.raw_head)


class Reader:
    """Reads responses one after another from one connection."""

    def __init__(self, sock):
        self.s = sock
        self.buf = b""

    def _fill(self):
        b = self.s.recv(65536)
        if not b:
            raise EOFError("connection closed")
        self.buf += b

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _take(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def response(self, method="GET"):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        raw_head = head + b"\r\n\r\n"
        lines = head.split(b"\r\n")
        headers = []
        for line in lines[1:]:
            k, _, v = line.partition(b":")
            headers.append((k, v.strip()))
        resp = Response(lines[0], headers, b"", raw_head)
        if method == "HEAD" or resp.status in (204, 304) or 100 <= resp.status < 200:
            return resp
        te = resp.header("Transfer-Encoding")
        cl = resp.header("Content-Length")
        if te and "chunked" in te:
            body = b""
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    self._line()
                    break
                body += self._take(size)
                self._line()
            resp.body = body
        elif cl is not None:
            resp.body = self._take(int(cl))
        else:
            try:
                while True:
                    self._fill()
            except (EOFError, ConnectionResetError):
                pass
            resp.body, self.buf = self.buf, b""
        return resp

    def closed(self, timeout=2.0):
        """True when the server closes the connection with nothing more sent."""
        self.s.settimeout(timeout)
        try:
            b = self.s.recv(1)
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        return b == b"" and self.buf == b""


def get(path, method="GET", headers=None, version="HTTP/1.1", body=b""):
    """One request on a fresh connection; returns the Response."""
    h = {"Host": "127.0.0.1:8080", "Connection": "close"}
    if headers:
        h.update(headers)
    req = "%s %s %s\r\n" % (method, path, version)
    req += "".join("%s: %s\r\n" % (k, v) for k, v in h.items() if v is not None)
    req = req.encode("latin-1") if isinstance(path, str) else req
    s = connect()
    try:
        s.sendall(req + b"\r\n" + body)
        return Reader(s).response(method)
    finally:
        s.close()


class ServerTest(unittest.TestCase):
    """A test class whose tests share one server over SITE (a make_tree dict)."""
    SITE = {"index.html": "<!doctype html><title>t</title>\n"}

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.SITE)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.cleanup()
