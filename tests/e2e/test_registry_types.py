"""Content types from a real registry: "Content Type" values written into the
test prefix's HKEY_CLASSES_ROOT with Wine's reg tool, read by sitebox.exe when
its first file reply needs them, and restored afterwards.

A built-in extension takes a registry row only with a type a browser treats
the same way; the broken rows other programs leave behind keep the built-in
type, and every other extension takes its registry row."""
import os
import re
import subprocess
import tempfile
import unittest

import harness
from harness import Server, get

# extension: (registry value, Content-Type served)
ROWS = {
    # Rows that break pages when taken.
    ".css": ("application/x-css", "text/css; charset=utf-8"),
    ".html": ("text/plain", "text/html; charset=utf-8"),
    ".wasm": ("application/octet-stream", "application/wasm"),
    ".svg": ("text/xml", "image/svg+xml"),
    ".js": ("text/plain", "text/javascript; charset=utf-8"),
    # Rows of the same family replace the built-in ones.
    ".mjs": ("application/javascript", "application/javascript"),
    ".xml": ("application/xml", "application/xml"),
    ".htm": ("text/html; charset=windows-1252", "text/html; charset=windows-1252"),
    ".json": ("text/json", "text/json; charset=utf-8"),
    # Other extensions take their row, a "text/" type with a charset added.
    ".txt": ("text/plain", "text/plain; charset=utf-8"),
    ".sbxcss": ("application/x-css", "application/x-css"),
}


def reg(*args):
    return subprocess.run([harness.WINE64, "reg"] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          env=dict(os.environ, WINEDEBUG="-all"), timeout=120)


def reg_import(text):
    """Imports a REGEDIT4 file holding `text`."""
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False, newline="\r\n") as f:
        f.write("REGEDIT4\n\n" + text + "\n")
    try:
        done = reg("import", "Z:" + f.name.replace("/", "\\"))
        assert done.returncode == 0, done.stderr
    finally:
        os.unlink(f.name)


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def saved_state():
    """The extension keys that exist, and the string "Content Type" values of those in ROWS."""
    keys = reg("query", "HKCR").stdout.decode("utf-8", "replace")
    existing = {line.strip()[len("HKEY_CLASSES_ROOT\\"):].lower() for line in keys.splitlines()
                if line.strip().startswith("HKEY_CLASSES_ROOT\\")}
    values = {}
    key = None
    found = reg("query", "HKCR", "/s", "/v", "Content Type").stdout.decode("utf-8", "replace")
    for line in found.splitlines():
        if line.startswith("HKEY_CLASSES_ROOT\\"):
            key = line[len("HKEY_CLASSES_ROOT\\"):].strip().lower()
        m = re.match(r"\s+Content Type\s+REG_SZ\s+(.*)$", line)
        if m and key in ROWS:
            values[key] = m.group(1)
    return existing, values


@unittest.skipUnless(harness.WINE, "the Windows registry")
class RegistryTypesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.existing, cls.values = saved_state()
        reg_import("".join("[HKEY_CLASSES_ROOT\\%s]\n\"Content Type\"=%s\n\n" % (ext, quoted(value))
                           for ext, (value, _) in ROWS.items()))
        cls.server = Server({"file" + ext: "content\n" for ext in ROWS})
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.cleanup()
        restore = []
        for ext in ROWS:
            if ext not in cls.existing:
                restore.append("[-HKEY_CLASSES_ROOT\\%s]\n" % ext)
            elif ext in cls.values:
                restore.append("[HKEY_CLASSES_ROOT\\%s]\n\"Content Type\"=%s\n" % (ext, quoted(cls.values[ext])))
            else:
                restore.append("[HKEY_CLASSES_ROOT\\%s]\n\"Content Type\"=-\n" % ext)
        reg_import("\n".join(restore))

    def test_built_in_rows_are_replaced_only_within_their_family(self):
        for ext, (value, served) in ROWS.items():
            with self.subTest(extension=ext, registry=value):
                r = get("/file" + ext)
                self.assertEqual((r.status, r.header("Content-Type")), (200, served))


if __name__ == "__main__":
    unittest.main()
