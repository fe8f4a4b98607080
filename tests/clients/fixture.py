"""The site that the real clients are pointed at, generated at test time.

A small but complete static site: a page that pulls in a stylesheet (from a
folder whose name has a space), an ES module (.js with type="module" importing
a .mjs), a WebAssembly module written here byte by byte, PNG images made here,
a WebM clip encoded by ffmpeg, and folders without an index page whose names
need percent-encoding in links. Every file is reachable by following links
from the root page (directly or through folder listings), so a recursive
mirror can be compared with this tree as a whole.
"""
import os
import random
import shutil
import struct
import subprocess
import time
import zlib

# Every file gets this modification time, well in the past, so that a change
# made by a test is always at least a second later.
FIXED_MTIME = int(time.time()) - 3 * 24 * 3600

VIDEO = "media/first clip.webm"
VIDEO_SECONDS = 4
LIVE_PAGE = "live/note.html"
SAMPLE = "data/sample.bin"


def png(width, height, rgb):
    """A valid truecolour PNG of one colour with a darker diagonal."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type None
        for x in range(width):
            rows += bytes(c // 2 for c in rgb) if x == y else bytes(rgb)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b"")


def ico(png_bytes, size):
    """An icon file holding one PNG image, as browsers ask for at /favicon.ico."""
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + png_bytes


# A module with one export, add(i32, i32) -> i32.
ADD_WASM = bytes([
    0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00,        # magic, version 1
    0x01, 0x07, 0x01, 0x60, 0x02, 0x7F, 0x7F, 0x01, 0x7F,  # type: (i32, i32) -> i32
    0x03, 0x02, 0x01, 0x00,                                # one function of type 0
    0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00,  # export "add" = function 0
    0x0A, 0x09, 0x01, 0x07, 0x00,                          # code: one body, no locals
    0x20, 0x00, 0x20, 0x01, 0x6A, 0x0B,                    # local.get 0, local.get 1, i32.add, end
])

INDEX_HTML = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>sitebox fixture</title>
<link rel="icon" href="favicon.ico">
<link rel="stylesheet" href="styles/main%20style.css">
<script type="module" src="js/app.js"></script>
</head>
<body>
<h1>sitebox fixture — café ☕</h1>
<p>Module: <output id="module">pending</output></p>
<p>Wasm: <output id="wasm">pending</output></p>
<p><img id="photo" src="img/caf%C3%A9%20au%20lait.png" alt="café au lait" width="96" height="64">
<img id="dot" src="img/dot.png" alt="dot" width="16" height="16"></p>
<video id="clip" src="media/first%20clip.webm" muted playsinline preload="metadata" width="160" height="120"></video>
<ul>
<li><a href="docs/">docs</a>
<li><a href="media">media</a>
<li><a href="js/">js</a>
<li><a href="wasm/">wasm</a>
<li><a href="img/">img</a>
<li><a href="styles/">styles</a>
<li><a href="live/">live</a>
<li><a href="data/">data</a>
</ul>
</body>
</html>
"""

STYLE_CSS = """body { color: rgb(12, 34, 56); background: #fafafa url("../img/tile.png") repeat; font-family: sans-serif; }
h1 { color: rgb(150, 40, 20); }
output { font-weight: bold; }
"""

APP_JS = """import { add, label } from './lib/math.mjs';

document.getElementById('module').textContent = label + ' ' + add(2, 3);

try {
  const { instance } = await WebAssembly.instantiateStreaming(fetch(new URL('../wasm/add.wasm', import.meta.url)));
  document.getElementById('wasm').textContent = 'add(20, 22) = ' + instance.exports.add(20, 22);
} catch (e) {
  document.getElementById('wasm').textContent = 'failed: ' + e;
}
"""

MATH_MJS = """export const label = 'module ok:';
export function add(a, b) { return a + b; }
"""

LIVE_HTML = '<!doctype html>\n<meta charset="utf-8">\n<title>note</title>\n<p id="v">version 1</p>\n'

# Files of the listed folder, keyed by their path under public_html. The names
# need every kind of treatment a listing link gets: spaces, "#", "%", "&",
# "'", non-ASCII letters, a folder with a space.
DOCS = {
    "docs/read me.txt": "Plain text with a space in its name.\n",
    "docs/café.txt": "Non-ASCII name: café.\n",
    "docs/日本語 ☃.txt": "Three CJK letters, a space and a snowman.\n",
    "docs/50%.txt": "A percent sign in the name.\n",
    "docs/#1.txt": "A number sign in the name.\n",
    "docs/a&b's.html": '<!doctype html>\n<meta charset="utf-8">\n<title>a&amp;b</title>\n<p>ampersand and apostrophe</p>\n',
    "docs/B.txt": "Upper case sorts first.\n",
    "docs/sub dir/deep.txt": "Two levels down.\n",
    "docs/sub dir/picture.png": None,  # filled with PNG bytes below
}


def site_files():
    """{relative path: bytes} of every file of the fixture except the video."""
    files = {
        "index.html": INDEX_HTML,
        # Linked from the root page; pages without a link of their own (the
        # listings) make the browser ask for it at this name.
        "favicon.ico": ico(png(16, 16, (20, 110, 60)), 16),
        "styles/main style.css": STYLE_CSS,
        "js/app.js": APP_JS,
        "js/lib/math.mjs": MATH_MJS,
        "wasm/add.wasm": ADD_WASM,
        "img/dot.png": png(16, 16, (200, 30, 30)),
        "img/tile.png": png(8, 8, (235, 235, 245)),
        "img/café au lait.png": png(96, 64, (160, 110, 60)),
        LIVE_PAGE: LIVE_HTML,
        # Bytes that sniffing cannot take for text, big enough for several reads.
        SAMPLE: random.Random(9).randbytes(300 * 1024),
    }
    for name, content in DOCS.items():
        files[name] = content if content is not None else png(24, 24, (30, 120, 200))
    return {k: v.encode("utf-8") if isinstance(v, str) else v for k, v in files.items()}


def make_video(path, seconds=VIDEO_SECONDS):
    """Encodes a small VP8 WebM test pattern with a key frame every second, so
    that seeking does not depend on decoding from the start."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc=duration=%d:size=160x120:rate=10" % seconds,
                    "-c:v", "libvpx", "-b:v", "100k", "-g", "10", "-f", "webm", path],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return True


def build_site(root, video=True):
    """Writes the fixture under root. Returns True when the video was made."""
    for rel, data in site_files().items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    made = video and make_video(os.path.join(root, *VIDEO.split("/")))
    if not made:
        os.makedirs(os.path.join(root, "media"), exist_ok=True)
    set_times(root)
    return bool(made)


def build_big(path, size):
    """A file of size pseudo-random bytes, written in pieces."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(50)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 << 20)
            f.write(rng.randbytes(n))
            left -= n
    os.utime(path, (FIXED_MTIME, FIXED_MTIME))


def set_times(root):
    for folder, dirs, names in os.walk(root):
        for n in names + dirs:
            os.utime(os.path.join(folder, n), (FIXED_MTIME, FIXED_MTIME))
    os.utime(root, (FIXED_MTIME, FIXED_MTIME))


def tree(root):
    """{relative path with "/": bytes} of every file under root."""
    out = {}
    for folder, _, names in os.walk(root):
        for n in names:
            path = os.path.join(folder, n)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, "rb") as f:
                out[rel] = f.read()
    return out
