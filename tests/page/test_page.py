"""The pictures of `hushcut analyze`: -f svg parsed as XML, and -f html opened in headless Chromium
(over the DevTools pipe), each held against the report's chapters of a generated recording.

Environment: HUSHCUT_TOOL (the executable). Run one group with: python3 test_page.py Page
Exit status 77 when the group cannot run here (no chromium for Page).
"""

import base64
import json
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, HERE)
from test_cli import probe, run, talk_wav, write_wav  # noqa: E402
import devtools  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
# Speech at -20 dBFS over a bed at -60 dBFS: three chapters, at the pauses of 2 s and more.
PARTS = [("p", 1.0), ("s", 6.0), ("p", 2.0), ("s", 8.0), ("p", 2.5), ("s", 5.0), ("p", 1.5)]
SPEECH_STARTS = [1.0, 9.0, 19.5]
PAUSES_BEFORE = [1.0, 2.0, 2.5]
# The tool's padding, and the share of the pause before it that a chapter after another takes.
PADDING = 0.25
PAUSE_SHARE = 0.4
# A name that must be escaped in every context of the page: markup, quotes, a space and a '#'.
AWKWARD_NAME = "talk <b>&\"1\"' #2.wav"


# Two tones as speech over brown noise, for the level that the threshold is measured on.
RUMBLE_PARTS = [("p", 2.0), ("s", 5.0), ("p", 3.0), ("s", 5.0), ("p", 2.0)]
# The SVG's envelope bins.
svg_bins = 1200


def rumble_wav(path, parts, rate=8000, speech_db=-20.0, noise_db=-30.0):
    """A mono 16-bit WAV of ("s", seconds) tones of 700 and 1500 Hz, each at speech_db RMS, and
    ("p", seconds) pauses, all over brown noise (leaky integrated white noise) at noise_db RMS."""
    rng = random.Random(11)
    n = round(sum(seconds for _, seconds in parts) * rate)
    level, noise = 0.0, []
    for _ in range(n):
        level = 0.999 * level + rng.uniform(-1, 1)
        noise.append(level)
    gain = 10 ** (noise_db / 20) * 32767 / math.sqrt(sum(v * v for v in noise) / n)
    amp = 10 ** (speech_db / 20) * 32767 * math.sqrt(2)
    out, i = [], 0
    for kind, seconds in parts:
        for _ in range(round(seconds * rate)):
            v = gain * noise[i]
            if kind == "s":
                v += amp * (math.sin(2 * math.pi * 700 * i / rate) +
                            math.sin(2 * math.pi * 1500 * i / rate))
            out.append(max(-32768, min(32767, round(v))))
            i += 1
    write_wav(path, 0, rate=rate, samples=struct.pack(f"<{len(out)}h", *out))


def clock(seconds):
    """The report's seconds as the tool writes them, h:mm:ss.mmm from rounded milliseconds."""
    ms = round(seconds * 1000) if seconds > 0 else 0
    return f"{ms // 3600000}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02}.{ms % 1000:03}"


def frames(duration_s):
    """The analysis's 20 ms frames, 10 ms apart at 16 kHz, in a recording of this length."""
    n = round(duration_s * 16000)
    return 1 if n < 320 else (n - 320) // 160 + 1


def page_data(html):
    """The page's data: the JSON of its hushcut-data script element."""
    return json.loads(re.search(r'id="hushcut-data">(.*?)</script>', html, re.S)[1])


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
        for i, (g, c, speech) in enumerate(zip(groups, self.rec.chapters, SPEECH_STARTS)):
            self.assertEqual((g.get("data-t0"), g.get("data-t1")), (clock(c["t0"]), clock(c["t1"])))
            pad = PADDING if i == 0 else max(PADDING, PAUSE_SHARE * PAUSES_BEFORE[i])
            self.assertAlmostEqual(c["t0"], speech - pad, delta=0.1)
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
        # The level axis names its unit, and each line's label stands on a ground of its own that
        # ends at the plot's right edge and holds the text's baseline.
        # The tool's levels are those above 200 Hz, and so is the envelope drawn.
        self.assertIn("level above 200 Hz, dBFS",
                      [t.text for t in root.find(f".//{SVG}g[@id='level-axis']")])
        for g in (threshold, floor):
            rect, text = g.find(SVG + "rect"), g.find(SVG + "text")
            self.assertIn("dBFS", text.text)
            x, w = float(rect.get("x")), float(rect.get("width"))
            y, h = float(rect.get("y")), float(rect.get("height"))
            self.assertAlmostEqual(x + w, 48 + plot_w - 1, delta=0.1)
            self.assertGreaterEqual(w, 5.5 * len(text.text))
            self.assertTrue(y < float(text.get("y")) < y + h)
        y_threshold = float(threshold.find(SVG + "line").get("y1"))
        for t, above in [(4.0, True), (8.0, False), (13.0, True), (17.5, False), (22.0, True)]:
            x, y = top[int(t / duration * 1200)]
            self.assertEqual(y < y_threshold, above, f"at {t} s")

    def test_classic_draws_the_fixed_threshold_and_no_floor(self):
        for args, db in [((), -40.0), (("--threshold-db", "-33"), -33.0)]:
            root = self.svg("--classic", *args)
            self.assertIsNone(root.find(f".//{SVG}g[@id='noise-floor']"))
            self.assertEqual(float(root.find(f".//{SVG}g[@id='threshold']").get("data-db")), db)
            # A fixed threshold is one of the whole signal, which is then drawn.
            self.assertIn("level dBFS", [t.text for t in root.find(f".//{SVG}g[@id='level-axis']")])

    def test_under_rumble_a_pause_is_drawn_under_the_threshold(self):
        # Brown noise at -30 dBFS, nearly all of it under 200 Hz: the whole signal's level in the
        # pause stands far above the threshold measured on the level above 200 Hz, which the
        # picture and the page must draw instead.
        path = os.path.join(self.rec.tmp, "rumble.wav")
        rumble_wav(path, RUMBLE_PARTS)
        report = json.loads(run("analyze", "-f", "json", path, check_rc=0)[1])
        self.assertEqual(len(report["chapters"]), 2)
        self.assertLess(report["threshold_db"], -36.0)
        pause, speech = (7.5, 9.5), (3.0, 6.0)

        rc, out, err = run("analyze", "-f", "svg", path)
        self.assertEqual(rc, 0, err)
        root = ET.fromstring(out)
        d = root.find(f".//{SVG}path[@id='envelope']").get("d").replace("M", "L").rstrip(" Z")
        top = [tuple(map(float, p.split(","))) for p in d.split("L")[1:]][:svg_bins]
        y_threshold = float(root.find(f".//{SVG}g[@id='threshold']/{SVG}line").get("y1"))
        plot_w = float(root.get("width")) - 48 - 16
        for (a, b), above in [(pause, False), (speech, True)]:
            ys = [y for x, y in top if a <= (x - 48) / plot_w * report["duration_s"] <= b]
            self.assertGreater(len(ys), 50)
            self.assertTrue(all((y < y_threshold) == above for y in ys), (a, b))
        self.assertIn("level above 200 Hz, dBFS",
                      [t.text for t in root.find(f".//{SVG}g[@id='level-axis']")])

        data = page_data(run("analyze", "-q", "-f", "html", path, check_rc=0)[1])
        self.assertTrue(data["band"])
        env = data["envelope"]
        levels = [env["low_db"] + v * env["step_db"] for v in base64.b64decode(env["max"])]
        for (a, b), above in [(pause, False), (speech, True)]:
            drawn = levels[round(a * 100):round(b * 100)]
            self.assertTrue(all((v > data["threshold_db"]) == above for v in drawn), (a, b))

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
        # Each chapter labelled with its number and start, where three fit with room to spare.
        labels = self.js("[...document.querySelectorAll('.label:not([hidden])')].map(l =>"
                         " [l.dataset.i, l.textContent, l.title])")
        self.assertEqual(len(labels), len(self.rec.chapters))
        for (i, text, tip), c in zip(labels, self.rec.chapters):
            self.assertEqual(int(i), c["i"])
            self.assertEqual(text, f"{c['i']} 0:{int(c['t0']):02}")
            self.assertEqual(tip, f"Chapter {c['i']}: {clock(c['t0'])} \u2013 {clock(c['t1'])}")
        rows = self.js("[...document.querySelectorAll('#chapters tbody tr')].map(r =>"
                       " [...r.cells].slice(0, 4).map(td => td.textContent))")
        self.assertEqual(rows, [[str(c["i"]), clock(c["t0"]), clock(c["t1"]),
                                 clock(round(c["t1"], 3) - round(c["t0"], 3))]
                                for c in self.rec.chapters])
        # The loudness of each chapter, and of the whole in the summary line.
        head = self.js("[...document.querySelectorAll('#chapters th')].map(th => th.textContent)")
        loudness = self.js("[...document.querySelectorAll('#chapters tbody tr')].map(r =>"
                           " [...r.cells].slice(5, 10).map(td => Number(td.textContent)))")
        keys = ["rms_db", "integrated_lufs", "range_lu", "true_peak_dbtp", "sample_peak_db"]
        self.assertEqual(head[5:], ["RMS dBFS", "integrated LUFS", "range LU", "true peak dBTP",
                                    "sample peak dBFS", "title"])
        for cells, c in zip(loudness, self.rec.chapters):
            for got, key in zip(cells, keys):
                self.assertAlmostEqual(got, c["loudness"][key], delta=0.051, msg=key)
        whole = self.rec.report["loudness"]["integrated_lufs"]
        summary = self.js("document.getElementById('summary').textContent")
        self.assertAlmostEqual(float(re.search(r"integrated (-?\d+\.\d) LUFS", summary)[1]), whole,
                               delta=0.051)
        # One envelope point a 10 ms frame for a recording this short.
        self.assertEqual(self.js("hushcut.points"), frames(self.rec.report["duration_s"]))

    def test_player_plays_the_recording_through_a_relative_path(self):
        src = self.js("document.getElementById('player').getAttribute('src')")
        self.assertEqual(src, "../audio%20files/talk%20%3Cb%3E%26%221%22%27%20%232.wav")
        # The browser finds the file there: its duration is the recording's.
        duration = self.js("new Promise((ok, fail) => { const a = document.getElementById('player');"
                           " if (a.readyState > 0) ok(a.duration);"
                           " a.onloadedmetadata = () => ok(a.duration);"
                           " a.onerror = () => fail(String(a.error && a.error.message)); })")
        self.assertAlmostEqual(duration, self.rec.report["duration_s"], delta=0.05)

        # A click on the second band puts the playhead there; Space plays from it and pauses.
        self.js("hushcut.setView(0, 1e9)")
        box = self.plot_box()
        c = self.rec.chapters[1]
        t = (c["t0"] + c["t1"]) / 2
        x = box["x"] + t / self.rec.report["duration_s"] * box["width"]
        self.mouse("mousePressed", x, box["y"] + 100)
        self.mouse("mouseReleased", x, box["y"] + 100)
        self.assertAlmostEqual(self.js("player.currentTime"), t, delta=0.05)
        self.assertEqual(self.js("document.querySelector('.label.selected').dataset.i"),
                         str(c["i"]))
        self.key(" ", "Space", 32)
        state = self.js("new Promise(ok => setTimeout(() => ok([player.currentTime, player.paused]),"
                        " 300))")
        self.assertGreater(state[0], t)
        self.assertLess(state[0], t + 2.0)
        self.assertFalse(state[1])
        # The playhead runs below the labels, never over them.
        head = self.js("(() => { const r = playhead.getBoundingClientRect(); return [r.top,"
                       " r.left]; })()")
        label_bottom = self.js("Math.max(...[...document.querySelectorAll('.label')].map(l =>"
                               " l.getBoundingClientRect().bottom))")
        self.assertGreaterEqual(head[0], label_bottom)
        self.key(" ", "Space", 32)
        self.assertTrue(self.js("player.paused"))
        self.assertEqual(self.page.problems(), [])

    def test_the_level_axis_names_the_level_drawn(self):
        # The texts of one draw of the canvas: the tool measures, and so draws, the level above
        # 200 Hz.
        texts = self.js("(() => { const texts = [], ctx = CanvasRenderingContext2D.prototype,"
                        " fill = ctx.fillText; ctx.fillText = function (t, ...rest) {"
                        " texts.push(t); return fill.call(this, t, ...rest); };"
                        " try { hushcut.setView(0, 1e9); } finally { ctx.fillText = fill; }"
                        " return texts; })()")
        self.assertIn("0 dBFS, level above 200 Hz", texts)
        self.assertEqual(self.page.problems(), [])

    def key(self, key, code, vk, modifiers=0):
        for kind in ("keyDown", "keyUp"):
            self.page.send("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                           windowsVirtualKeyCode=vk, modifiers=modifiers)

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
        bands = [(0x2F, 0x6F, 0xB8), (0x1D, 0x4E, 0x89)]  # a band, the selected band

        def column(t):
            return min(image.width - 1, int(t / duration * image.width))

        def is_dark(p):  # the envelope's ink, not the coloured lines or the grey labels
            return max(p) < 90

        # Gaps: the recording's pauses, between and around the chapters.
        bounds = [0.0] + [t for c in self.rec.chapters for t in (c["t0"], c["t1"])] + [duration]
        inside = [(c["t0"] + c["t1"]) / 2 for c in self.rec.chapters]
        gaps = [(a + b) / 2 for a, b in zip(bounds[::2], bounds[1::2])]
        strip_row = 26  # the band bars: rows 23 to 29 of the 30-pixel strip
        for t in inside:
            self.assertIn(image.pixel(column(t), strip_row), bands, f"band at {t} s")
        for t in gaps:
            self.assertNotIn(image.pixel(column(t), strip_row), bands, f"pause at {t} s")

        # The envelope: dark from about -20 dBFS down within the chapters, at most the -60 dBFS bed
        # in the pauses. The plot spans 0 dBFS (below the strip) to its lowest level (above the
        # 24-pixel axis).
        bottom_db = self.js("(() => { const d = JSON.parse(document.getElementById("
                            "'hushcut-data').textContent); return Math.min(-60, Math.max(-120,"
                            " Math.floor((Math.min(d.floor_db, d.threshold_db) - 12) / 10) * 10));"
                            " })()")
        plot_h = image.height - 30 - 24

        def top_of_envelope(t):
            x = column(t)
            for y in range(30, image.height - 24):
                if is_dark(image.pixel(x, y)):
                    return -(y - 30) / plot_h * -bottom_db
            return bottom_db

        for t in inside:
            self.assertAlmostEqual(top_of_envelope(t), -20, delta=3, msg=f"speech at {t} s")
        for t in gaps:
            self.assertLess(top_of_envelope(t), -50, f"pause at {t} s")


def page_of(rec_path, page_dir, *args):
    """The page of a recording, written into page_dir; its path."""
    rc, html, err = run("analyze", "-q", "-f", "html", "--page-dir", page_dir, *args, rec_path)
    if rc != 0:
        raise AssertionError(err)
    path = os.path.join(page_dir, os.path.splitext(os.path.basename(rec_path))[0] + ".html")
    with open(path, "w") as f:
        f.write(html)
    return path


class Edit(unittest.TestCase):
    """Corrections on the page: each shows at once in the labels and the table, each undoes, and
    the saved chapters file holds what the page showed."""

    # A stretch of digital silence inside the second pause (7 to 9 s): the quietest place to snap
    # to. The chapters are padded by 0.25 s alone (a padding given takes the place of the share of
    # each pause), so that the pause between them leaves room to drag in.
    SILENT = (8.0, 8.2)
    PADDED = ("--padding", "0.25")

    @classmethod
    def setUpClass(cls):
        if not devtools.CHROMIUM:
            raise unittest.SkipTest("no chromium")
        cls.rec = Recording()
        cls.addClassCleanup(cls.rec.close)
        with wave.open(cls.rec.path, "rb") as w:
            rate, frames = w.getframerate(), bytearray(w.readframes(w.getnframes()))
        a, b = (round(t * rate) * 2 for t in cls.SILENT)
        frames[a:b] = bytes(b - a)
        with wave.open(cls.rec.path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(bytes(frames))
        cls.report = json.loads(run("analyze", "-q", "-f", "json", *cls.PADDED, cls.rec.path,
                                    check_rc=0)[1])
        cls.downloads = os.path.join(cls.rec.tmp, "downloads")
        os.mkdir(cls.downloads)
        cls.browser = devtools.Browser(width=1200, height=800)
        cls.addClassCleanup(cls.browser.close)
        cls.browser.send("Browser.setDownloadBehavior", behavior="allow",
                         downloadPath=cls.downloads)
        cls.path = page_of(cls.rec.path, cls.rec.tmp, *cls.PADDED)

    def setUp(self):
        self.page = self.browser.open("file://" + self.path)
        self.duration = self.report["duration_s"]
        # One pixel a fortieth of a second.
        self.js("hushcut.setView(0, 30)")
        self.box = self.js("(() => { const r = plot.getBoundingClientRect(); return {x: r.left"
                           " + plot.clientLeft, y: r.top, width: plot.clientWidth}; })()")

    def js(self, expression):
        return self.page.evaluate(expression)

    def x_of(self, t):
        v = self.js("hushcut.view()")
        return self.box["x"] + (t - v["t0"]) / (v["t1"] - v["t0"]) * self.box["width"]

    def mouse(self, kind, x, modifiers=0, **extra):
        params = dict(type=kind, x=x, y=self.box["y"] + 120, modifiers=modifiers, **extra)
        if kind in ("mousePressed", "mouseReleased"):
            params.update(button="left", clickCount=1)
        self.page.send("Input.dispatchMouseEvent", **params)

    def drag(self, t_from, t_to, modifiers=0):
        x0, x1 = self.x_of(t_from), self.x_of(t_to)
        self.mouse("mousePressed", x0, modifiers)
        for k in range(1, 6):
            self.mouse("mouseMoved", x0 + (x1 - x0) * k / 5, modifiers, button="left", buttons=1)
        self.mouse("mouseReleased", x1, modifiers)

    def key(self, key, code, vk, modifiers=0):
        for kind in ("keyDown", "keyUp"):
            self.page.send("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                           windowsVirtualKeyCode=vk, modifiers=modifiers)

    def shown(self):
        """The chapters as the table shows them: [start, end, title] a row, and the labels' numbers."""
        rows = self.js("[...document.querySelectorAll('#chapters tbody tr')].map(r => [r.cells[1]"
                       ".textContent, r.cells[2].textContent, r.querySelector('input').value ||"
                       " r.querySelector('input').placeholder])")
        labels = self.js("[...document.querySelectorAll('.label:not([hidden])')].map(l =>"
                         " Number(l.dataset.i))")
        return rows, labels

    def times(self):
        return [(c["t0"], c["t1"]) for c in self.js("hushcut.chapters()")]

    def click_at(self, t):
        self.mouse("mousePressed", self.x_of(t))
        self.mouse("mouseReleased", self.x_of(t))

    def rename(self, row, title):
        self.js(f"document.querySelectorAll('#chapters input')[{row}].focus()")
        self.page.send("Input.insertText", text=title)
        self.js("document.activeElement.blur()")

    def save(self):
        """Clicks "Save chapters"; the path of the downloaded file once it is complete."""
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.js("document.getElementById('save').click()")
        saved = os.path.join(self.downloads, "talk.chapters.json")
        for _ in range(100):
            if os.path.exists(saved):
                break
            self.js("new Promise(ok => setTimeout(ok, 50))")
        return saved

    def test_a_dragged_boundary_snaps_to_the_quietest_point_unless_alt(self):
        c = self.report["chapters"]
        before = self.times()
        # The second chapter's start, dropped 0.15 s right of the silence: within the snapping
        # reach (ten pixels, a quarter of a second), so it lands in the silence.
        self.drag(c[1]["t0"], self.SILENT[1] + 0.15)
        t0 = self.times()[1][0]
        self.assertGreaterEqual(t0, self.SILENT[0])
        self.assertLessEqual(t0, self.SILENT[1])
        rows, labels = self.shown()
        self.assertEqual(rows[1][0], clock(t0))
        self.assertEqual(rows[1][1], clock(c[1]["t1"]))
        self.assertEqual(labels, [1, 2, 3])
        # With Alt it stays where it is dropped (to a pixel), here inside the pause.
        self.drag(t0, 8.6, modifiers=1)
        self.assertAlmostEqual(self.times()[1][0], 8.6, delta=1 / 40)
        # A boundary never passes its neighbour: the first chapter's end dragged far right stops
        # at the second's start.
        self.drag(c[0]["t1"], 12.0, modifiers=1)
        after = self.times()
        self.assertEqual(after[0][1], after[1][0])
        # Undo, three times, is back where it began; redo goes forward again.
        for _ in range(3):
            self.js("document.getElementById('undo').click()")
        self.assertEqual(self.times(), before)
        self.assertTrue(self.js("document.getElementById('undo').disabled"))
        self.key("z", "KeyZ", 90, modifiers=2 | 8)  # Ctrl+Shift+Z
        self.assertEqual(self.times()[1][0], t0)
        self.assertEqual(self.page.problems(), [])

    def test_split_merge_rename_undo_and_save(self):
        c = self.report["chapters"]
        # Split the third chapter where the playhead is put.
        at = c[2]["t0"] + 2.0
        self.mouse("mousePressed", self.x_of(at))
        self.mouse("mouseReleased", self.x_of(at))
        cursor = self.js("player.currentTime")
        self.assertAlmostEqual(cursor, at, delta=1 / 40)
        self.js("document.getElementById('split').click()")
        rows, labels = self.shown()
        split_at = round(cursor, 3)
        self.assertEqual(len(rows), 4)
        self.assertEqual(rows[2][:2], [clock(c[2]["t0"]), clock(split_at)])
        self.assertEqual(rows[3][:2], [clock(split_at), clock(c[2]["t1"])])
        self.assertEqual(labels, [1, 2, 3, 4])

        # Merge the first with the second (selected with a click on the first).
        self.mouse("mousePressed", self.x_of(c[0]["t0"] + 1))
        self.mouse("mouseReleased", self.x_of(c[0]["t0"] + 1))
        self.key("m", "KeyM", 77)
        rows, labels = self.shown()
        self.assertEqual([r[:2] for r in rows[:1]], [[clock(c[0]["t0"]), clock(c[1]["t1"])]])
        self.assertEqual(labels, [1, 2, 3])

        # Rename the first: the table and its label show the title as it is typed.
        self.js("document.querySelectorAll('#chapters input')[0].focus()")
        self.page.send("Input.insertText", text="Part <one> & more")
        self.js("document.activeElement.blur()")
        rows, _ = self.shown()
        self.assertEqual([r[2] for r in rows], ["Part <one> & more", "Chapter 2", "Chapter 3"])
        self.assertIn("Part <one> & more",
                      self.js("document.querySelector('.label[data-i=\"1\"]').textContent"))

        # Undo the title and the merge; redo the merge.
        self.js("document.getElementById('undo').click()")
        self.assertEqual([r[2] for r in self.shown()[0]], ["Chapter 1", "Chapter 2", "Chapter 3"])
        self.key("z", "KeyZ", 90, modifiers=2)
        self.assertEqual(len(self.shown()[0]), 4)
        self.key("y", "KeyY", 89, modifiers=2)
        self.assertEqual(len(self.shown()[0]), 3)
        self.js("document.querySelectorAll('#chapters input')[2].focus()")
        self.page.send("Input.insertText", text="Ending")
        self.js("document.activeElement.blur()")
        rows, _ = self.shown()
        self.assertEqual([r[2] for r in rows], ["Chapter 1", "Chapter 2", "Ending"])

        # Save: the file holds the report with the chapters as shown, each titled, and edited.
        with open(self.save()) as f:
            doc = json.load(f)
        self.assertIs(doc["edited"], True)
        for key in ("sample_rate", "duration_s", "threshold_db"):
            self.assertEqual(doc[key], self.report[key])
        self.assertEqual([[clock(ch["t0"]), clock(ch["t1"]), ch["title"]] for ch in doc["chapters"]],
                         rows)
        self.assertEqual([ch["i"] for ch in doc["chapters"]], [1, 2, 3])
        for ch in doc["chapters"]:
            self.assertAlmostEqual(ch["dur"], ch["t1"] - ch["t0"], delta=0.0015)
            self.assertIsInstance(ch["peak_db"], float)
        # An edge no edit moved keeps the report's own number.
        self.assertEqual(doc["chapters"][1]["t0"], c[2]["t0"])
        self.assertEqual(doc["chapters"][0]["peak_db"], max(c[0]["peak_db"], c[1]["peak_db"]))
        self.assertEqual(self.page.problems(), [])

    def test_the_saved_file_splits_and_marks_where_the_page_showed(self):
        c = self.report["chapters"]
        # Edges moved off the report's own numbers (with Alt, so they stay where dropped), a split
        # at the playhead and titles: every kind of time and name the saved file can carry.
        self.drag(c[1]["t0"], 8.6, modifiers=1)
        self.drag(c[0]["t1"], 7.7, modifiers=1)
        self.click_at(c[2]["t0"] + 2.0)
        self.js("document.getElementById('split').click()")
        self.rename(0, "Part <one> & more")
        self.rename(3, "Ending = \u00e9t\u00e9")
        rows, _ = self.shown()
        self.assertEqual(len(rows), 4)
        with open(self.save()) as f:
            saved = [(ch["t0"], ch["t1"], ch["title"]) for ch in json.load(f)["chapters"]]
        self.assertEqual([[clock(t0), clock(t1), title] for t0, t1, title in saved], rows)
        self.assertNotIn(saved[1][0], [ch["t0"] for ch in c])

        with wave.open(self.rec.path, "rb") as w:
            rate, source = w.getframerate(), w.readframes(w.getnframes())
        out = os.path.join(self.rec.tmp, "split")
        rc, _, err = run("split", "-q", "--format", "wav", "--chapters-file", self.save(),
                         self.rec.path, out)
        if "built without media support" in err:
            self.skipTest("this hushcut is built without media support")
        self.assertEqual(rc, 0, err)
        with open(os.path.join(out, "chapters.json")) as f:
            split = json.load(f)["chapters"]
        self.assertEqual([[clock(ch["t0"]), clock(ch["t1"]), ch["title"]] for ch in split], rows)
        names = sorted(n for n in os.listdir(out) if n.startswith("ch_"))
        self.assertEqual(names, [f"ch_{k:03}.wav" for k in range(1, 5)])
        for name, (t0, t1, _) in zip(names, saved):
            with self.subTest(file=name), wave.open(os.path.join(out, name), "rb") as w:
                self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()),
                                 (rate, 1, 2))
                n = w.getnframes()
                data = w.readframes(n)
            self.assertAlmostEqual(n / rate, t1 - t0, delta=0.001)
            # The file is the recording's own samples from the page's start: found within a
            # millisecond of it, so its end is too.
            first = round(t0 * rate)
            at = [k for k in range(max(0, first - rate // 1000), first + rate // 1000 + 1)
                  if source[2 * k:2 * (k + n)] == data]
            self.assertEqual(len(at), 1, f"{name} not found at {t0} s")
            self.assertAlmostEqual(at[0] / rate, t0, delta=0.001)
            self.assertAlmostEqual((at[0] + n) / rate, t1, delta=0.001)

        if not shutil.which("ffprobe"):
            self.skipTest("the ffprobe command is needed")
        marked = os.path.join(self.rec.tmp, "marked.mka")
        run("mark", "-q", "--chapters-file", self.save(), self.rec.path, marked, check_rc=0)
        chapters = probe(marked, "-show_chapters")["chapters"]
        self.assertEqual([ch["tags"]["title"] for ch in chapters], [t for _, _, t in saved])
        for ch, (t0, t1, _) in zip(chapters, saved):
            self.assertAlmostEqual(float(ch["start_time"]), t0, delta=0.001)
            self.assertAlmostEqual(float(ch["end_time"]), t1, delta=0.001)
        self.assertEqual(self.page.problems(), [])


def speech_parts(seconds, seed):
    """Talk of chapters from 3 s to a few minutes (a few very short), pauses of 2.5 to 4 s."""
    rng = random.Random(seed)
    parts, t = [("p", 1.0)], 1.0
    while t < seconds - 10:
        s, p = rng.choice([3, 4, 8, 15, 25, 40, 60, 120, 200]), rng.uniform(2.5, 4.0)
        s = min(s, seconds - t - p - 1)
        parts += [("s", s), ("p", p)]
        t += s + p
    return parts + [("p", seconds - t)]


class Layout(unittest.TestCase):
    """31 minutes and 10 hours at 800 and 1400 pixels: no label overlaps another or leaves the
    plot, none is cut short, a band part on screen keeps its number, and nothing scrolls sideways."""

    @classmethod
    def setUpClass(cls):
        if not devtools.CHROMIUM:
            raise unittest.SkipTest("no chromium")
        cls.tmp = tempfile.mkdtemp(prefix="hushcut-layout-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.pages = {}
        # Ten hours at 1 kHz: the 200 Hz tone still fits, and the file stays small.
        for name, seconds, rate in [("book31", 31 * 60, 4000), ("book600", 36000, 1000)]:
            wav = os.path.join(cls.tmp, name + ".wav")
            talk_wav(wav, speech_parts(seconds, len(name)), rate=rate)
            cls.pages[name] = page_of(wav, cls.tmp)

    # The labels on screen and the plot, from the page's own layout boxes.
    BOXES = """(() => {
      const p = plot.getBoundingClientRect();
      const ls = [...document.querySelectorAll('.label:not([hidden])')].map(l => {
        const r = l.getBoundingClientRect();
        return {i: Number(l.dataset.i), left: r.left, right: r.right, top: r.top,
                bottom: r.bottom, clipped: l.scrollWidth > l.clientWidth};
      });
      const s = document.scrollingElement;
      return {plot: {left: p.left, right: p.right}, labels: ls,
              scroll: [s.scrollWidth, s.clientWidth], view: hushcut.view()};
    })()"""

    def check(self, page, what):
        box = page.evaluate(self.BOXES)
        self.assertLessEqual(box["scroll"][0], box["scroll"][1], what)
        labels = sorted(box["labels"], key=lambda l: l["left"])
        self.assertGreater(len(labels), 0, what)
        for a, b in zip(labels, labels[1:]):
            self.assertLessEqual(a["right"], b["left"], f"{what}: labels {a['i']} and {b['i']}")
        for l in labels:
            self.assertGreaterEqual(l["left"], box["plot"]["left"], f"{what}: label {l['i']}")
            self.assertLessEqual(l["right"], box["plot"]["right"], f"{what}: label {l['i']}")
            self.assertFalse(l["clipped"], f"{what}: label {l['i']}")
        return box

    def test_labels_thin_out_and_never_overlap(self):
        for width in (800, 1400):
            with devtools.Browser(width=width, height=900) as b:
                for name, path in self.pages.items():
                    page = b.open("file://" + path)
                    self.assertEqual(page.problems(), [])
                    chapters = page.evaluate("hushcut.chapters()")
                    duration = page.evaluate("hushcut.view().t1")
                    whole = self.check(page, f"{name} at {width}")
                    # The whole recording: fewer labels than chapters, the first one labelled.
                    self.assertLess(len(whole["labels"]), len(chapters))
                    self.assertEqual(min(l["i"] for l in whole["labels"]), 1)
                    # Zoomed in steps, at the start and panned to the middle and the end: more
                    # labels the deeper, none crowded.
                    counts = []
                    for span in (duration / 4, duration / 30, 600, 60, 10):
                        for t0 in (0, duration / 2 - span / 2, duration - span):
                            page.evaluate(f"hushcut.setView({t0}, {span})")
                            box = self.check(page, f"{name} at {width}, {t0:.0f} + {span:.0f} s")
                        counts.append(len(box["labels"]) / max(1, sum(
                            1 for c in chapters if c["t1"] > box["view"]["t0"]
                            and c["t0"] < box["view"]["t1"])))
                    self.assertEqual(counts[-1], 1.0, name)
                    # Inside a long chapter, and with only the end of one on screen, the band
                    # under the left edge shows its number.
                    longest = max(range(len(chapters)),
                                  key=lambda k: chapters[k]["t1"] - chapters[k]["t0"])
                    c = chapters[longest]
                    for t0, span in [(c["t0"] + 1, (c["t1"] - c["t0"]) / 3),
                                     (c["t1"] - 0.5, 20), (c["t1"] - 0.05, 20)]:
                        page.evaluate(f"hushcut.setView({t0}, {span})")
                        box = self.check(page, f"{name}: chapter {longest + 1} from {t0}")
                        self.assertIn(longest + 1, [l["i"] for l in box["labels"]], t0)


class Edges(unittest.TestCase):
    def test_an_hour_or_less_carries_each_frame_once(self):
        # Up to an hour every point is one frame: its lowest level is its highest, so the page
        # leaves the lowest out. A point too many would straddle two frames nearly everywhere.
        tmp = tempfile.mkdtemp(prefix="hushcut-page-")
        self.addCleanup(shutil.rmtree, tmp, True)
        for rate, seconds in [(8000, 7.0), (44100, 6.3337), (11025, 0.4)]:
            with self.subTest(rate=rate, seconds=seconds):
                path = os.path.join(tmp, f"{rate}.wav")
                talk_wav(path, [("p", 0.1), ("s", seconds - 0.2), ("p", 0.1)], rate=rate)
                data = page_data(run("analyze", "-q", "-f", "html", path, check_rc=0)[1])
                env = data["envelope"]
                self.assertIsNone(env["min"])
                self.assertEqual(len(base64.b64decode(env["max"])),
                                 frames(data["report"]["duration_s"]))

    def test_standard_input_has_no_player_and_silence_no_bands(self):
        if not devtools.CHROMIUM:
            self.skipTest("no chromium")
        rec = Recording()
        self.addCleanup(rec.close)
        with open(rec.path, "rb") as f:
            p = subprocess.run([os.environ.get("HUSHCUT_TOOL", "hushcut"), "analyze", "-f", "html",
                                "-"], stdin=f, capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        # Kept in a file, standard input gives the loudness too.
        self.assertEqual(page_data(p.stdout.decode())["report"]["loudness"],
                         rec.report["loudness"])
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
                    " document.querySelectorAll('.label:not([hidden])').length,"
                    " document.querySelectorAll('audio').length]"), [name, bands, players])
                page.evaluate("document.getElementById('zoom-in').click()")
                self.assertEqual(page.problems(), [], path)


if __name__ == "__main__":
    groups = sys.argv[1:] or ["Svg", "Page", "Edit", "Layout", "Edges"]
    if not devtools.CHROMIUM and all(g in ("Page", "Edit", "Layout", "Edges") for g in groups):
        print("skipped: no chromium", file=sys.stderr)
        sys.exit(77)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromName(g, sys.modules[__name__])
                               for g in groups)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
