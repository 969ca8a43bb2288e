#!/usr/bin/python3
"""Writes the README's picture of the report page: `hushcut analyze -f html` on the bundled sample,
opened in headless Chromium by the page tests' DevTools client, and captured down to the table.

    /usr/bin/python3 scripts/report_screenshot.py [TOOL] [OUT.png]
    (defaults: build/bin/hushcut and docs/report.png)
"""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "page"))
import devtools  # noqa: E402


def main():
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "hushcut")
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "docs", "report.png")
    sample = os.path.join(ROOT, "samples", "lecture.wav")
    with tempfile.TemporaryDirectory(prefix="hushcut-shot-") as tmp:
        page_path = os.path.join(tmp, "lecture.html")
        with open(page_path, "wb") as f:
            subprocess.run([tool, "analyze", "-q", "-f", "html", "--page-dir", tmp, sample],
                           stdout=f, check=True, timeout=120)
        with devtools.Browser(width=1100, height=720) as browser:
            page = browser.open("file://" + page_path)
            problems = page.problems()
            if problems:
                sys.exit("the page reported problems: " + "; ".join(problems))
            box = page.evaluate("(() => { const r = document.getElementById('chapters')"
                                ".getBoundingClientRect(); return {x: 0, y: 0, width: innerWidth,"
                                " height: Math.ceil(r.bottom) + 16}; })()")
            png = page.screenshot(box)
    with open(out, "wb") as f:
        f.write(png)
    print(f"{out}: {len(png)} bytes")


if __name__ == "__main__":
    main()
