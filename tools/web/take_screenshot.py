#!/usr/bin/env python3
"""Takes the README's picture of r42-viewer.html: the page in headless
Chromium with the example pictures and one cut-short file opened.

  /usr/bin/python3 tools/web/take_screenshot.py build/web/r42-viewer.html docs/r42-viewer.png
"""
import os
import shutil
import sys
import tempfile

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(root, "tests", "web"))
from chromium_page import Chromium  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print("usage: take_screenshot.py PAGE OUT.png", file=sys.stderr)
        return 2
    page, out = sys.argv[1:]
    examples = os.path.join(root, "examples")
    work = tempfile.mkdtemp(prefix="r42-web-shot.")
    try:
        with open(os.path.join(examples, "photo.r42"), "rb") as f:
            photo = f.read()
        cut = os.path.join(work, "holiday.r42")
        with open(cut, "wb") as f:
            f.write(photo[:len(photo) // 2])
        files = [os.path.join(examples, n) for n in ("photo.r42", "comment.r42", "flat.r42")] + [cut]
        with Chromium(shutil.which("chromium") or "chromium") as browser:
            browser.call("Emulation.setDeviceMetricsOverride", width=820, height=1000,
                         deviceScaleFactor=1, mobile=False)
            browser.open(page)
            browser.set_files("#files", files)
            browser.wait_for("document.body.dataset.pending === '0' && "
                             "document.querySelectorAll('section.picture, #problems li').length === 4")
            height = browser.evaluate("document.documentElement.scrollHeight")
            browser.call("Emulation.setDeviceMetricsOverride", width=820, height=height,
                         deviceScaleFactor=1, mobile=False)
            browser.screenshot(out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
