"""Start-up and the console dialogue: the banner, the missing-folder report,
the port-in-use report, and the exit prompt that ends both failure paths.

Standard output goes to a file, so these tests also check that the texts are
UTF-8 with bare line feeds, written whole.
"""
import contextlib
import errno
import os
import socket
import time
import unittest

from harness import HOST, PORT, WINE, Server, get, make_tree

BANNER = b"Starting server at http://127.0.0.1:8080\nPress Ctrl+C to stop the server.\n\n"
PROMPT = b"\nPress Enter to exit...\n"
MISSING = b"Error: 'public_html' folder not found next to executable.\n"
PORT_HINT = b"Port 8080 might be in use. Close other instances and try again.\n"
SITE = {"index.html": "beside the executable\n"}


def printed_path(path):
    """A Linux path as the program prints it: Wine shows it on drive Z:."""
    if WINE:
        path = "Z:" + path.replace("/", "\\")
    return path.encode("utf-8")


def missing_report(server):
    return MISSING + b"Expected at: " + printed_path(server.public) + b"\n" + PROMPT


@contextlib.contextmanager
def started(server, prepare=None):
    """Lays out what `prepare` adds beside the program, starts it, and always
    stops it and removes its folder afterwards."""
    try:
        if prepare:
            prepare(server)
        server.start()
        yield server
    finally:
        server.stop()
        server.cleanup()


def wait_for_output(server, ending, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        if server.stdout().endswith(ending):
            return True
        if server.proc.poll() is not None:
            return server.stdout().endswith(ending)
        time.sleep(0.02)
    return False


def address_in_use_text():
    # Wine 8's FormatMessageW has no text for WSAEADDRINUSE.
    return b"winapi error #10048" if WINE else os.strerror(errno.EADDRINUSE).encode()


class MissingFolder(unittest.TestCase):
    def test_report_and_immediate_exit_at_end_of_input(self):
        # /dev/null and an empty pipe both end the prompt at once.
        for stdin_data in (None, b""):
            with self.subTest(stdin_data=stdin_data):
                with Server(None, stdin_data=stdin_data, wait_for_port=False) as s:
                    self.assertEqual(s.wait(), 1)
                    self.assertEqual(s.stdout(), missing_report(s))
                    self.assertEqual(s.stderr(), b"")

    def test_closed_standard_handles_end_the_prompt_at_once(self):
        # Input that cannot be read ends the prompt; output that cannot be
        # written is carried on from as if written.
        cases = {"stdin closed": (0,)}
        if not WINE:  # wine64 itself gives up on a closed stdout before the program runs
            cases["stdin and stdout closed"] = (0, 1)
        for name, fds in cases.items():
            with self.subTest(name):
                def close_fds(fds=fds):
                    for fd in fds:
                        os.close(fd)
                with started(Server(None, wait_for_port=False, preexec=close_fds)) as s:
                    self.assertEqual(s.wait(), 1)
                    self.assertEqual(s.stdout(), missing_report(s) if 1 not in fds else b"")

    def test_prompt_waits_for_enter_or_a_non_blank_character(self):
        for typed in (b"\n", b"\r\n", b" \t\r\n", b"abc\n", b"  x"):
            with self.subTest(typed=typed):
                with Server(None, keep_stdin_open=True, wait_for_port=False) as s:
                    self.assertTrue(wait_for_output(s, PROMPT), s.stdout())
                    time.sleep(0.3)
                    self.assertIsNone(s.proc.poll(), "the prompt must wait on an open, empty pipe")
                    s.proc.stdin.write(typed)
                    s.proc.stdin.flush()
                    self.assertEqual(s.wait(), 1)
                    s.proc.stdin.close()
                    self.assertEqual(s.stdout(), missing_report(s))

    def test_arguments_and_working_directory_are_ignored(self):
        # A public_html in the working directory must not be taken for the
        # one beside the executable.
        server = Server(None, args=["--port", "9090", "public_html", "."], wait_for_port=False)
        with started(server, lambda s: os.makedirs(os.path.join(s.cwd, "public_html"))) as s:
            self.assertEqual(s.wait(), 1)
            self.assertEqual(s.stdout(), missing_report(s))

    def test_non_ascii_folder_path_is_printed_as_utf8(self):
        with Server(None, folder_name="caf\u00e9 \u6f22\u5b57 \U0001F600", wait_for_port=False) as s:
            self.assertEqual(s.wait(), 1)
            self.assertIn("\u6f22\u5b57 \U0001F600".encode(), s.stdout())
            self.assertEqual(s.stdout(), missing_report(s))

    def test_link_to_a_missing_folder_counts_as_missing(self):
        server = Server(None, wait_for_port=False)
        with started(server, lambda s: os.symlink(os.path.join(s.tmp, "gone"), s.public)) as s:
            self.assertEqual(s.wait(), 1)
            self.assertEqual(s.stdout(), missing_report(s))


class Running(unittest.TestCase):
    def assertServing(self, s):
        self.assertIsNone(s.proc.poll(), s.stdout())
        self.assertEqual(s.stdout(), BANNER)

    def test_banner_and_the_folder_beside_the_executable(self):
        # Arguments and a public_html in the working directory change nothing.
        cwd_site = {"public_html/index.html": "from the working directory\n"}
        server = Server(SITE, args=["--port", "9090", "other"])
        with started(server, lambda s: make_tree(s.cwd, cwd_site)) as s:
            self.assertServing(s)
            r = get("/")
            self.assertEqual(r.status, 200)
            self.assertEqual(r.body, b"beside the executable\n")
            self.assertEqual(s.stderr(), b"")

    def test_non_ascii_folder_is_found(self):
        with Server(SITE, folder_name="caf\u00e9 \u6f22\u5b57") as s:
            self.assertServing(s)
            self.assertEqual(get("/").body, b"beside the executable\n")

    def test_public_html_that_is_a_file_passes_the_start_up_check(self):
        def file_named_public_html(s):
            with open(s.public, "wb") as f:
                f.write(b"not a folder\n")
        with started(Server(None), file_named_public_html) as s:
            self.assertServing(s)


class PortInUse(unittest.TestCase):
    def test_report_prompt_and_exit_after_enter(self):
        holder = socket.socket()
        # Only so that connections of earlier tests in TIME_WAIT do not block
        # this bind; a listening socket still refuses every other bind.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            holder.bind((HOST, PORT))
            holder.listen(1)
            server = Server(SITE, keep_stdin_open=True, wait_for_port=False, check_port=False)
            with started(server) as s:
                self.assertTrue(wait_for_output(s, PROMPT), s.stdout())
                self.assertIsNone(s.proc.poll(), "the prompt must wait for Enter")
                s.proc.stdin.write(b"\n")
                s.proc.stdin.flush()
                self.assertEqual(s.wait(), 1)
                s.proc.stdin.close()
                self.assertEqual(
                    s.stdout(),
                    BANNER + b"Error starting server: listen tcp 127.0.0.1:8080: bind: " + address_in_use_text()
                    + b"\n" + PORT_HINT + PROMPT)
                holder.close()
        finally:
            holder.close()


if __name__ == "__main__":
    unittest.main()
