"""sitebox.exe as Windows sees the file: version information, icon and
manifest read back through Windows' own calls (a small reader program under
Wine), and an import table that names only Windows' own DLLs, so the program
runs as the single file of the download."""
import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ET

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.path.join(harness.BUILD_DIR, "tests", "e2e", "stubs", "read_resources.exe")
# DLLs every Windows installation has; the C and C++ runtimes are linked in.
WINDOWS_DLLS = {"kernel32.dll", "advapi32.dll", "ws2_32.dll", "mswsock.dll", "bcrypt.dll", "msvcrt.dll"}

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def project_version():
    """The version as the build sets it, in its one place."""
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(sitebox VERSION (\d+)\.(\d+)\.(\d+)", f.read()).groups()


@unittest.skipUnless(harness.WINE, "the resources of the Windows program")
class WindowsProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        done = subprocess.run([harness.WINE64, READER, "Z:" + harness.EXE.replace("/", "\\")],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        cls.output = done.stdout.decode("utf-8")
        cls.status = done.returncode

    def lines(self, kind):
        return [line[len(kind) + 1:] for line in self.output.split("\n") if line.startswith(kind + " ")]

    def test_version_information(self):
        self.assertEqual(self.status, 0, self.output)
        major, minor, patch = project_version()
        quad = "%s.%s.%s.0" % (major, minor, patch)
        text = "%s.%s.%s" % (major, minor, patch)
        self.assertEqual(self.lines("fixed"), ["%s %s 1" % (quad, quad)])  # 1: VFT_APP
        strings = dict(line.split("=", 1) for line in self.lines("string"))
        self.assertEqual(strings, {
            "CompanyName": "The sitebox authors",
            "FileDescription": "sitebox - serves a folder of web pages to your browser",
            "FileVersion": text,
            "InternalName": "sitebox",
            "LegalCopyright": "Copyright (C) 2026 The sitebox authors",
            "OriginalFilename": "sitebox.exe",
            "ProductName": "sitebox",
            "ProductVersion": text,
        })

    def test_icon_in_the_usual_sizes(self):
        self.assertEqual(self.lines("icon"), ["%dx%d 32" % (s, s) for s in (16, 20, 24, 32, 40, 48, 64, 256)])

    def test_manifest(self):
        text = self.output.split("\nmanifest ", 1)[1]
        root = ET.fromstring(text.encode("utf-8"))
        self.assertEqual(root.tag, ASM1 + "assembly")
        major, minor, patch = project_version()
        self.assertEqual(root.find(ASM1 + "assemblyIdentity").get("version"), "%s.%s.%s.0" % (major, minor, patch))
        level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" % ((ASM3,) * 4))
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        supported = [e.get("Id") for e in root.iterfind("%scompatibility/%sapplication/%ssupportedOS" % ((COMPAT,) * 3))]
        self.assertEqual(supported, [WINDOWS_10_AND_11])
        aware = root.find("%sapplication/%swindowsSettings/%slongPathAware" % (ASM3, ASM3, SETTINGS))
        self.assertEqual(aware.text, "true")

    def test_imports_only_windows_dlls(self):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", harness.EXE], capture_output=True, check=True)
        dlls = {name.decode().lower() for name in re.findall(rb"DLL Name: (\S+)", dump.stdout)}
        self.assertTrue(dlls, dump.stdout[:200])
        self.assertLessEqual(dlls, WINDOWS_DLLS)


if __name__ == "__main__":
    unittest.main()
