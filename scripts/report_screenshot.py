#!/usr/bin/python3
"""Writes the README's picture of the report page: `hushcut analyze -f html` on a generated
31-minute book (speech-like bursts of noise in sentences and chapters, over a quiet bed, with a
titles file), opened in headless Chromium by the page tests' DevTools client, and captured down to
the first rows of the table.

    /usr/bin/python3 scripts/report_screenshot.py [TOOL] [OUT.png]
    (defaults: build/bin/hushcut and docs/report.png)
"""

import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "page"))
import devtools  # noqa: E402

TITLES = ["Opening credits", "The house by the river", "A letter", "Night train", "The market",
          "Old friends", "Winter", "The storm", "What the doctor said", "Homecoming"]


def book_wav(path, seconds=31 * 60, rate=8000, seed=5):
    """Syllables of shaped noise in sentences of varying level, pauses of up to a second inside a
    chapter and of 2.5 to 4.5 s between chapters, over a bed at -62 dBFS."""
    rng = np.random.default_rng(seed)
    level = np.zeros(int(seconds * rate), np.float32)
    t = 1.0
    while t < seconds - 5:
        end = min(seconds - 2, t + max(4.0, rng.lognormal(np.log(30), 0.6)))
        while t < end:
            loud = 10 ** (rng.uniform(-30, -16) / 20)
            stop = min(end, t + rng.uniform(2, 8))
            while t < stop:
                syllable = rng.uniform(0.08, 0.3)
                a, b = int(t * rate), int(min(stop, t + syllable) * rate)
                if b > a:
                    level[a:b] = loud * np.hanning(b - a) * rng.uniform(0.5, 1.0)
                t += syllable + (rng.uniform(0.3, 0.6) if rng.random() < 0.15
                                 else rng.uniform(0.02, 0.08))
            t += rng.uniform(0.3, 1.2)
        t += rng.uniform(2.5, 4.5)
    noise = rng.standard_normal(level.size).astype(np.float32)
    samples = noise * (level * 1.7 + 10 ** (-62 / 20) * 0.7)
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(np.clip(samples * 32767, -32768, 32767).astype("<i2").tobytes())


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "hushcut")
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs", "report.png")
    with tempfile.TemporaryDirectory(prefix="hushcut-shot-") as tmp:
        wav = os.path.join(tmp, "book.wav")
        book_wav(wav)
        titles = os.path.join(tmp, "titles.txt")
        with open(titles, "w") as f:
            f.write("\n".join(TITLES) + "\n")
        page_path = os.path.join(tmp, "book.html")
        with open(page_path, "wb") as f:
            subprocess.run([tool, "analyze", "-q", "-f", "html", "--page-dir", tmp,
                            "--titles", titles, wav], stdout=f, check=True, timeout=120)
        with devtools.Browser(width=1280, height=1000) as browser:
            page = browser.open("file://" + page_path)
            problems = page.problems()
            if problems:
                sys.exit("the page reported problems: " + "; ".join(problems))
            # The third chapter selected and the playhead in it, as while listening.
            page.evaluate("(() => { const c = hushcut.chapters()[2]; hushcut.select(2, false);"
                          " hushcut.setCursor(c.t0 + 5); })()")
            box = page.evaluate("(() => { const r = document.querySelectorAll('#chapters tr')[8]"
                                ".getBoundingClientRect(); return {x: 0, y: 0, width: innerWidth,"
                                " height: Math.ceil(r.bottom) + 16}; })()")
            png = page.screenshot(box)
    with open(out, "wb") as f:
        f.write(png)
    print(f"{out}: {len(png)} bytes")


if __name__ == "__main__":
    main()
