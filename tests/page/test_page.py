"""The pictures of `hushcut analyze`: -f svg parsed as XML, and -f html opened in headless Chromium
(over the DevTools pipe), each held against the report's chapters of a generated recording.

Environment: HUSHCUT_TOOL (the executable). Run one group with: python3 test_page.py Page
Exit status 77 when the group cannot run here (no chromium for Page).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, HERE)
from test_cli import run, talk_wav, write_wav  # noqa: E402
import devtools  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
# Speech at -20 dBFS over a bed at -60 dBFS: three chapters, at the pauses of 2 s and more.
PARTS = [("p", 1.0), ("s", 6.0), ("p", 2.0), ("s", 8.0), ("p", 2.5), ("s", 5.0), ("p", 1.5)]
SPEECH_STARTS = [1.0, 9.0, 19.5]
PADDING = 0.25
# A name that must be escaped in every context of the page: markup, quotes, a space and a '#'.
AWKWARD_NAME = "talk <b>&\"1\"' #2.wav"


def clock(seconds):
    """The report's seconds as the tool writes them, h:mm:ss.mmm from rounded milliseconds."""
    ms = round(seconds * 1000) if seconds > 0 else 0
    return f"{ms // 3600000}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02}.{ms % 1000:03}"


class Recording:
    """The generated talk, its report, and a folder to work in."""

    def __init__(self, name="talk.wav"):
        self.tmp = tempfile.mkdtemp(prefix="hushcut-page-")
        self.audio_dir = os.path.join(self.tmp, "audio files")
        os.mkdir(self.audio_dir)
        self.path = os.path.join(self.audio_dir, name)
        talk_wav(self.path, PARTS)
        # The page asks for the loudness too, which changes no chapter.
        self.report = json.loads(run("analyze", "-f", "json", "--options", '{"loudness": true}',
                                     self.path, check_rc=0)[1])
        self.chapters = self.report["chapters"]

    def close(self):
        shutil.rmtree(self.tmp, True)


class Svg(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rec = Recording(AWKWARD_NAME)
        cls.addClassCleanup(cls.rec.close)

    def svg(self, *args):
        rc, out, err = run("analyze", "-f", "svg", *args, self.rec.path)
        self.assertEqual(rc, 0, err)
        return ET.fromstring(out)

    def test_bands_envelope_and_lines(self):
        root = self.svg()
        self.assertEqual(root.find(SVG + "title").text, AWKWARD_NAME)
        groups = root.findall(f".//{SVG}g[@class='chapter']")
        self.assertEqual(len(groups), 3)
        plot_w = float(root.get("width")) - 48 - 16
        duration = self.rec.report["duration_s"]
        for g, c, speech in zip(groups, self.rec.chapters, SPEECH_STARTS):
            self.assertEqual((g.get("data-t0"), g.get("data-t1")), (clock(c["t0"]), clock(c["t1"])))
            self.assertAlmostEqual(c["t0"], speech - PADDING, delta=0.1)
            band = g.find(f"{SVG}rect[@class='band']")
            self.assertAlmostEqual(float(band.get("x")), 48 + c["t0"] / duration * plot_w, delta=0.1)
            self.assertAlmostEqual(float(band.get("width")), (c["t1"] - c["t0"]) / duration * plot_w,
                                   delta=0.2)
            texts = [t.text for t in g.findall(SVG + "text")]
            self.assertEqual(texts, [str(c["i"]), clock(c["t0"])])
        # Four pauses: before, between and after the chapters.
        self.assertEqual(len(root.findall(f".//{SVG}g[@id='pauses']/{SVG}rect")), 4)

        # The envelope: the highest level of each of the 1200 bins, then the lowest back. Speech
        # (about -20 dBFS) stands above the threshold and the bed (-60) below it.
        d = root.find(f".//{SVG}path[@id='envelope']").get("d").replace("M", "L").rstrip(" Z")
        points = [tuple(map(float, p.split(","))) for p in d.split("L")[1:]]
        self.assertEqual(len(points), 2 * 1200)
        top = points[:1200]
        threshold = root.find(f".//{SVG}g[@id='threshold']")
        floor = root.find(f".//{SVG}g[@id='noise-floor']")
        self.assertAlmostEqual(float(threshold.get("data-db")), self.rec.report["threshold_db"],
                               delta=0.006)
        self.assertAlmostEqual(float(floor.get("data-db")), self.rec.report["noise_floor_db"],
                               delta=0.006)
        y_threshold = float(threshold.find(SVG + "line").get("y1"))
        for t, above in [(4.0, True), (8.0, False), (13.0, True), (17.5, False), (22.0, True)]:
            x, y = top[int(t / duration * 1200)]
            self.assertEqual(y < y_threshold, above, f"at {t} s")

    def test_classic_draws_the_fixed_threshold_and_no_floor(self):
        for args, db in [((), -40.0), (("--threshold-db", "-33"), -33.0)]:
            root = self.svg("--classic", *args)
            self.assertIsNone(root.find(f".//{SVG}g[@id='noise-floor']"))
            self.assertEqual(float(root.find(f".//{SVG}g[@id='threshold']").get("data-db")), db)

    def test_a_name_that_is_not_utf8_still_gives_valid_xml(self):
        path = os.path.join(self.rec.tmp, "bad\udcff name.wav")
        shutil.copy(self.rec.path, path)
        p = subprocess.run([os.environ.get("HUSHCUT_TOOL", "hushcut"), "analyze", "-f", "svg", path],
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        root = ET.fromstring(p.stdout)
        self.assertEqual(root.find(SVG + "title").text, "bad\ufffd name.wav")

    def test_one_file_only_and_page_dir_only_for_html(self):
        for args in [("-f", "svg", self.rec.path, self.rec.path),
                     ("-f", "html", self.rec.path, self.rec.path),
                     ("-f", "svg", "--page-dir", self.rec.tmp, self.rec.path),
                     ("--page-dir", self.rec.tmp, self.rec.path)]:
            rc, out, err = run("analyze", *args)
            self.assertEqual((rc, out), (2, ""), args)
            self.assertIn("hushcut: ", err)


class Page(unittest.TestCase):
    """The page is saved in a folder of its own, so the player's path must climb out of it."""

    @classmethod
    def setUpClass(cls):
        if not devtools.CHROMIUM:
            raise unittest.SkipTest("no chromium")
        cls.rec = Recording(AWKWARD_NAME)
        cls.addClassCleanup(cls.rec.close)
        cls.page_dir = os.path.join(cls.rec.tmp, "pages")
        os.mkdir(cls.page_dir)
        rc, html, err = run("analyze", "-f", "html", "--page-dir", cls.page_dir, cls.rec.path)
        if rc != 0:
            raise AssertionError(err)
        cls.html_size = len(html.encode())
        cls.page_path = os.path.join(cls.page_dir, "talk.html")
        with open(cls.page_path, "w") as f:
            f.write(html)
        cls.browser = devtools.Browser(width=1200, height=800)
        cls.addClassCleanup(cls.browser.close)
        cls.page = cls.browser.open("file://" + cls.page_path)

    def js(self, expression):
        return self.page.evaluate(expression)

    def plot_box(self):
        return self.js("(() => { const r = plot.getBoundingClientRect();"
                       " return {x: r.left, y: r.top, width: r.width, height: r.height}; })()")

    def test_loads_without_errors_and_shows_each_chapter_once(self):
        self.assertEqual(self.page.problems(), [])
        self.assertEqual(self.js("document.title"), AWKWARD_NAME + " - hushcut")
        self.assertEqual(self.js("document.getElementById('file').textContent"), AWKWARD_NAME)
        self.assertEqual(self.js("document.querySelectorAll('header b, h1 *').length"), 0)
        bands = self.js("[...document.querySelectorAll('.band')].map(b =>"
                        " [b.dataset.i, b.dataset.t0, b.dataset.t1, b.textContent])")
        self.assertEqual(len(bands), len(self.rec.chapters))
        for (i, t0, t1, text), c in zip(bands, self.rec.chapters):
            self.assertEqual((int(i), t0, t1), (c["i"], clock(c["t0"]), clock(c["t1"])))
            self.assertEqual(text, f"{c['i']}{t0} \u2013 {t1}")
        rows = self.js("[...document.querySelectorAll('#chapters tbody tr')].map(r =>"
                       " [...r.cells].slice(0, 4).map(td => td.textContent))")
        self.assertEqual(rows, [[str(c["i"]), clock(c["t0"]), clock(c["t1"]),
                                 clock(round(c["t1"], 3) - round(c["t0"], 3))]
                                for c in self.rec.chapters])
        # The loudness of each chapter, and of the whole in the summary line.
        head = self.js("[...document.querySelectorAll('#chapters th')].map(th => th.textContent)")
        loudness = self.js("[...document.querySelectorAll('#chapters tbody tr')].map(r =>"
                           " [...r.cells].slice(5).map(td => Number(td.textContent)))")
        keys = ["rms_db", "integrated_lufs", "range_lu", "true_peak_dbtp", "sample_peak_db"]
        self.assertEqual(head[5:], ["RMS dBFS", "integrated LUFS", "range LU", "true peak dBTP",
                                    "sample peak dBFS"])
        for cells, c in zip(loudness, self.rec.chapters):
            for got, key in zip(cells, keys):
                self.assertAlmostEqual(got, c["loudness"][key], delta=0.051, msg=key)
        whole = self.rec.report["loudness"]["integrated_lufs"]
        summary = self.js("document.getElementById('summary').textContent")
        self.assertAlmostEqual(float(re.search(r"integrated (-?\d+\.\d) LUFS", summary)[1]), whole,
                               delta=0.051)
        # One envelope point a 10 ms frame for a recording this short.
        self.assertEqual(self.js("hushcut.points"), round(self.rec.report["duration_s"] * 100))

    def test_player_plays_the_recording_through_a_relative_path(self):
        src = self.js("document.getElementById('player').getAttribute('src')")
        self.assertEqual(src, "../audio%20files/talk%20%3Cb%3E%26%221%22%27%20%232.wav")
        # The browser finds the file there: its duration is the recording's.
        duration = self.js("new Promise((ok, fail) => { const a = document.getElementById('player');"
                           " if (a.readyState > 0) ok(a.duration);"
                           " a.onloadedmetadata = () => ok(a.duration);"
                           " a.onerror = () => fail(String(a.error && a.error.message)); })")
        self.assertAlmostEqual(duration, self.rec.report["duration_s"], delta=0.05)

        # A click on the second band plays from its start.
        self.js("hushcut.setView(0, 1e9)")
        box = self.plot_box()
        c = self.rec.chapters[1]
        x = box["x"] + (c["t0"] + c["t1"]) / 2 / self.rec.report["duration_s"] * box["width"]
        self.mouse("mousePressed", x, box["y"] + 100)
        self.mouse("mouseReleased", x, box["y"] + 100)
        state = self.js("new Promise(ok => setTimeout(() => ok([player.currentTime, player.paused,"
                        " document.querySelector('.band.playing').dataset.i]), 300))")
        self.assertGreaterEqual(state[0], c["t0"])
        self.assertLess(state[0], c["t0"] + 2.0)
        self.assertEqual(state[1:], [False, str(c["i"])])
        self.js("player.pause()")
        self.assertEqual(self.page.problems(), [])

    def mouse(self, kind, x, y, **extra):
        params = dict(type=kind, x=x, y=y, **extra)
        if kind in ("mousePressed", "mouseReleased"):
            params.update(button="left", clickCount=1)
        self.page.send("Input.dispatchMouseEvent", **params)

    def span(self):
        v = self.js("hushcut.view()")
        return v["t0"], v["t1"] - v["t0"]

    def test_zoom_and_pan(self):
        duration = self.rec.report["duration_s"]
        self.js("document.getElementById('zoom-all').click()")
        self.assertEqual(self.span(), (0, duration))
        self.js("document.getElementById('zoom-in').click()")
        t0, span = self.span()
        self.assertAlmostEqual(span, duration / 2)
        self.assertIn(clock(t0), self.js("document.getElementById('view-range').textContent"))

        # The wheel zooms in around the pointer, down to a few seconds and no further.
        box = self.plot_box()
        x, y = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
        before = self.span()
        self.mouse("mouseWheel", x, y, deltaX=0, deltaY=-300)
        after = self.span()
        self.assertLess(after[1], before[1] / 1.5)
        self.assertAlmostEqual(after[0] + after[1] / 2, before[0] + before[1] / 2, delta=0.05)
        for _ in range(10):
            self.mouse("mouseWheel", x, y, deltaX=0, deltaY=-500)
        self.assertAlmostEqual(self.span()[1], 2.0)

        # Dragging to the left moves the view later by the dragged share of its span.
        t0, span = self.span()
        self.mouse("mousePressed", x, y)
        self.mouse("mouseMoved", x - box["width"] / 4, y, button="left", buttons=1)
        self.mouse("mouseReleased", x - box["width"] / 4, y)
        self.assertAlmostEqual(self.span()[0], t0 + span / 4, delta=0.01)
        self.assertEqual(self.page.problems(), [])

    def test_screenshot_shows_the_envelope_and_the_bands(self):
        self.js("hushcut.setView(0, 1e9)")
        box = self.plot_box()
        image = devtools.decode_png(self.page.screenshot(box))
        duration = self.rec.report["duration_s"]
        band = (0x2F, 0x6F, 0xB8)

        def column(t):
            return min(image.width - 1, int(t / duration * image.width))

        def is_dark(p):  # the envelope's ink, not the coloured lines or the grey labels
            return max(p) < 90

        # Gaps: the recording's pauses, between and around the chapters.
        bounds = [0.0] + [t for c in self.rec.chapters for t in (c["t0"], c["t1"])] + [duration]
        inside = [(c["t0"] + c["t1"]) / 2 for c in self.rec.chapters]
        gaps = [(a + b) / 2 for a, b in zip(bounds[::2], bounds[1::2])]
        strip_row = 24  # the band strip is the top 26 pixels
        for t in inside:
            self.assertEqual(image.pixel(column(t), strip_row), band, f"band at {t} s")
        for t in gaps:
            self.assertNotEqual(image.pixel(column(t), strip_row), band, f"pause at {t} s")

        # The envelope: dark from about -20 dBFS down within the chapters, only the -60 dBFS bed
        # in the pauses. The plot spans 0 dBFS (below the strip) to its lowest level (above the
        # 24-pixel axis).
        bottom_db = self.js("(() => { const d = JSON.parse(document.getElementById("
                            "'hushcut-data').textContent); return Math.min(-60, Math.max(-120,"
                            " Math.floor((Math.min(d.floor_db, d.threshold_db) - 12) / 10) * 10));"
                            " })()")
        plot_h = image.height - 26 - 24

        def top_of_envelope(t):
            x = column(t)
            for y in range(26, image.height - 24):
                if is_dark(image.pixel(x, y)):
                    return -(y - 26) / plot_h * -bottom_db
            return None

        for t in inside:
            self.assertAlmostEqual(top_of_envelope(t), -20, delta=3, msg=f"speech at {t} s")
        for t in gaps:
            self.assertLess(top_of_envelope(t), -50, f"pause at {t} s")


class Edges(unittest.TestCase):
    def test_standard_input_has_no_player_and_silence_no_bands(self):
        if not devtools.CHROMIUM:
            self.skipTest("no chromium")
        rec = Recording()
        self.addCleanup(rec.close)
        with open(rec.path, "rb") as f:
            p = subprocess.run([os.environ.get("HUSHCUT_TOOL", "hushcut"), "analyze", "-f", "html",
                                "-"], stdin=f, capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        piped = os.path.join(rec.tmp, "stdin.html")
        with open(piped, "wb") as f:
            f.write(p.stdout)
        silent_wav = os.path.join(rec.tmp, "silent.wav")
        write_wav(silent_wav, 3.0)
        silent = os.path.join(rec.tmp, "silent.html")
        with open(silent, "w") as f:
            # The page is saved beside the recording, so its player must be told where.
            f.write(run("analyze", "-q", "-f", "html", "--page-dir", rec.tmp, silent_wav,
                        check_rc=0)[1])
        with devtools.Browser() as b:
            for path, name, bands, players in [(piped, "standard input", 3, 0),
                                               (silent, "silent.wav", 0, 1)]:
                page = b.open("file://" + path)
                self.assertEqual(page.evaluate(
                    "[document.getElementById('file').textContent,"
                    " document.querySelectorAll('.band').length,"
                    " document.querySelectorAll('audio').length]"), [name, bands, players])
                page.evaluate("document.getElementById('zoom-in').click()")
                self.assertEqual(page.problems(), [], path)


if __name__ == "__main__":
    groups = sys.argv[1:] or ["Svg", "Page", "Edges"]
    if not devtools.CHROMIUM and all(g in ("Page", "Edges") for g in groups):
        print("skipped: no chromium", file=sys.stderr)
        sys.exit(77)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromName(g, sys.modules[__name__])
                               for g in groups)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
