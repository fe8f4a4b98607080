"""The browser launch: which program is started, with what, and what it inherits.

Natively a recording `xdg-open` replaces the harness's stub; under Wine a
stand-in rundll32.exe (built with the Windows tests) is put in front of the
Windows PATH through WINEPATH. Both record what they saw in launched.txt
beside themselves, so a planted copy elsewhere shows up as its own file.
"""
import os
import shutil
import tempfile
import time
import unittest

from harness import BUILD_DIR, WINE, Server

URL = "http://127.0.0.1:8080"

# Records its descriptors (number and link target), its arguments and its
# process and session ids. The record is renamed into place, so a reader
# never sees half of it.
RECORDING_XDG_OPEN = """#!/usr/bin/python3
import os, sys
fds = []
for fd in sorted(os.listdir("/proc/self/fd"), key=int):
    try:
        fds.append("fd %s %s" % (fd, os.readlink("/proc/self/fd/" + fd)))
    except OSError:
        pass  # the listing's own descriptor, closed by now
lines = fds + ["arg " + a for a in sys.argv[1:]] + ["pid %d" % os.getpid(), "sid %d" % os.getsid(0)]
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "launched.tmp"), "w") as f:
    f.write("\\n".join(lines) + "\\n")
os.rename(os.path.join(here, "launched.tmp"), os.path.join(here, "launched.txt"))
"""

RUNDLL32_STUB = os.path.join(BUILD_DIR, "tests", "e2e", "stubs", "rundll32.exe")


def write_script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def wait_for_file(path, timeout=15.0):
    """The record a stub wrote, once whole: a stub creates its file and then
    writes it, so a file seen early may still be empty or cut short."""
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path):
            with open(path, "rb") as f:
                text = f.read().decode("utf-8")
            if text.endswith("\n"):
                return text
        time.sleep(0.02)
    return None


def settle():
    # The launch happens before the bind, so by the time the port answers the
    # child has been created; give it time to write before saying it did not.
    time.sleep(2.5 if WINE else 1.0)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


@unittest.skipIf(WINE, "native launcher")
class NativeLaunchTest(unittest.TestCase):
    def tmp_dir(self):
        d = tempfile.mkdtemp(prefix="sitebox-e2e-fd-")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def server(self, **kw):
        srv = Server({"index.html": "x"}, **kw)
        write_script(os.path.join(srv.bin, "xdg-open"), RECORDING_XDG_OPEN)
        self.addCleanup(srv.cleanup)
        return srv

    def test_opener_gets_the_url_dev_null_and_nothing_else(self):
        # A descriptor the server itself inherited without close-on-exec must
        # not reach the opener either.
        leak = os.open(os.path.join(self.tmp_dir(), "inherited.txt"), os.O_CREAT | os.O_WRONLY)
        self.addCleanup(os.close, leak)
        os.set_inheritable(leak, True)
        srv = self.server(pass_fds=(leak,))
        with srv:
            record = wait_for_file(os.path.join(srv.bin, "launched.txt"))
            self.assertIsNotNone(record, "xdg-open was not started")
            lines = record.splitlines()
            self.assertEqual([l for l in lines if l.startswith("arg ")], ["arg " + URL])
            fds = dict(l.split(" ", 2)[1:] for l in lines if l.startswith("fd "))
            extra = {fd: t for fd, t in fds.items() if fd not in ("0", "1", "2")}
            self.assertEqual({fd: fds.get(fd) for fd in ("0", "1", "2")},
                             {"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"})
            self.assertEqual(extra, {})
            pid = int(next(l for l in lines if l.startswith("pid ")).split()[1])
            sid = int(next(l for l in lines if l.startswith("sid ")).split()[1])
            self.assertEqual(sid, pid, "the opener leads a session of its own")
            # Never waited for, yet not left as a zombie of the server.
            end = time.time() + 10
            state = None
            while time.time() < end:
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        state = f.read().rsplit(")", 1)[1].split()[0]
                except FileNotFoundError:
                    state = None
                    break
                time.sleep(0.05)
            self.assertIsNone(state, "the finished opener is still in the process table (state %s)" % state)
            self.assertIsNone(srv.proc.poll(), "the server is still its parent")

    def test_planted_copies_are_never_run(self):
        planted = "#!/bin/sh\ntouch \"$(dirname \"$0\")/planted.txt\"\n"
        for case in ("working folder", "relative PATH entry"):
            with self.subTest(case):
                srv = self.server()
                if case == "working folder":
                    plant_dir = srv.tmp  # the server's working folder
                    path = srv.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")
                else:
                    plant_dir = os.path.join(srv.tmp, "plant")
                    path = "plant:" + srv.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")
                write_script(os.path.join(plant_dir, "xdg-open"), planted)
                srv.extra_env["PATH"] = path
                with srv:
                    settle()
                    self.assertFalse(os.path.exists(os.path.join(plant_dir, "planted.txt")))
                    # A different copy ahead of the real one abandons the launch.
                    self.assertIsNone(srv.launched())

    def test_relative_entry_to_the_same_file_lets_the_launch_go_on(self):
        srv = self.server()
        srv.extra_env["PATH"] = "bin:" + srv.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        with srv:
            record = wait_for_file(os.path.join(srv.bin, "launched.txt"))
            self.assertIsNotNone(record)
            self.assertIn("arg " + URL, record.splitlines())


@unittest.skipUnless(WINE, "Windows launcher under Wine")
class WineLaunchTest(unittest.TestCase):
    def server(self, stub_folder="winbin", winepath="{stub}"):
        if not os.path.exists(RUNDLL32_STUB):
            self.skipTest("rundll32 stub not built")
        srv = Server({"index.html": "x"})
        self.addCleanup(srv.cleanup)
        self.stub_dir = os.path.join(srv.tmp, stub_folder)
        os.makedirs(self.stub_dir)
        shutil.copy2(RUNDLL32_STUB, os.path.join(self.stub_dir, "rundll32.exe"))
        # Wine builds the Windows PATH from its registry with WINEPATH in
        # front, exactly as written (quotes and empty pieces kept).
        srv.extra_env["WINEPATH"] = winepath.format(stub=windows_path(self.stub_dir))
        return srv

    def test_command_line_and_null_handles(self):
        srv = self.server()
        with srv:
            record = wait_for_file(os.path.join(self.stub_dir, "launched.txt"))
            self.assertIsNotNone(record, "rundll32 was not started")
            lines = record.splitlines()
            self.assertEqual(lines[0], "cmdline rundll32 url.dll,FileProtocolHandler " + URL)
            # The null device is \Device\Null on Windows; Wine maps it to /dev/null.
            for name in ("in", "out", "err"):
                line = next(l for l in lines if l.startswith("std %s " % name))
                self.assertRegex(line, r"^std %s char console=0 name=(\\Device\\Null|\\\?\?\\Z:\\dev\\null)$" % name)
            # Of the file-like handles only the child's own current directory
            # may be open: the server's standard handles (a file, /dev/null)
            # must not have reached it.
            cwd = windows_path(srv.cwd)
            leaked = [l for l in lines if l.split(" ")[0] == "handle" and l.split(" ")[2] in ("disk", "char", "pipe")
                      and not l.endswith(cwd)]
            self.assertEqual(leaked, [])

    def test_planted_copy_in_the_working_folder_is_never_run(self):
        srv = self.server()
        shutil.copy2(RUNDLL32_STUB, os.path.join(srv.tmp, "rundll32.exe"))
        with srv:
            settle()
            self.assertFalse(os.path.exists(os.path.join(srv.tmp, "launched.txt")))
            self.assertFalse(os.path.exists(os.path.join(self.stub_dir, "launched.txt")))

    def test_quoted_piece_with_a_semicolon_is_one_folder(self):
        srv = self.server(stub_folder="win bin;2", winepath=';;"{stub}";')
        with srv:
            self.assertIsNotNone(wait_for_file(os.path.join(self.stub_dir, "launched.txt")))

    def test_relative_path_entry_blocks_a_different_copy(self):
        srv = self.server(winepath="plant;{stub}")
        plant = os.path.join(srv.tmp, "plant")  # relative to the working folder
        os.makedirs(plant)
        shutil.copy2(RUNDLL32_STUB, os.path.join(plant, "rundll32.exe"))
        with srv:
            settle()
            self.assertFalse(os.path.exists(os.path.join(plant, "launched.txt")))
            self.assertFalse(os.path.exists(os.path.join(self.stub_dir, "launched.txt")))

    def test_no_default_current_directory_skips_the_working_folder(self):
        srv = self.server()
        shutil.copy2(RUNDLL32_STUB, os.path.join(srv.tmp, "rundll32.exe"))
        srv.extra_env["NoDefaultCurrentDirectoryInExePath"] = ""
        with srv:
            self.assertIsNotNone(wait_for_file(os.path.join(self.stub_dir, "launched.txt")))
            settle()
            self.assertFalse(os.path.exists(os.path.join(srv.tmp, "launched.txt")))


if __name__ == "__main__":
    unittest.main()
