"""A recursive wget mirror of the whole fixture equals the fixture byte for byte."""
import os

from common import ClientTest, BASE, run, fixture

LISTING_START = b'<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n'


class WgetMirrorTest(ClientTest):
    PROGRAMS = ("wget",)
    VIDEO = True

    def test_mirror_equals_the_site(self):
        dest = os.path.join(self.work, "mirror")
        # nocontrol: keep the UTF-8 bytes of names as they are (the default
        # escapes bytes 80-9F, which are inside many UTF-8 sequences).
        # --trust-server-names: the root page links the folder "media" without
        # its slash; wget would otherwise save the redirected listing under the
        # name "media", where the folder of the clip already is.
        p = run(["wget", "-r", "-np", "-nH", "-nv", "--restrict-file-names=nocontrol", "--trust-server-names",
                 "-P", dest, BASE + "/"], timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace")[:3000])
        site = fixture.tree(self.server.public)
        mirror = fixture.tree(dest)
        # wget saves each folder listing as index.html in that folder; a folder
        # of the site that has its own index.html must not get one of these.
        for rel in [r for r in mirror if r.rsplit("/", 1)[-1] == "index.html" and r not in site]:
            self.assertTrue(mirror.pop(rel).startswith(LISTING_START), rel)
        self.assertEqual(sorted(mirror), sorted(site))
        for rel in site:
            self.assertEqual(mirror[rel], site[rel], rel)
