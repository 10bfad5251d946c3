#!/usr/bin/env python3
"""How long r42-viewer.html takes to show a picture, against the same
browser showing the same picture as an 8-bit palette PNG.

R42: the file dropped on the page, through its own path (file read, the
worker's WebAssembly decode, putImageData into the worker's canvas, its
bitmap handed to the page's canvas) until its section is in the page; the
worker has read a pixel back, so the drawing has happened. PNG:
createImageBitmap on the file, then drawImage into a canvas of the
picture's size, and a one-pixel read of that canvas. Each is run alternately; the medians are
compared. Run by hand (see docs/performance.md):

  bench/web/bench_viewer.py --page build/web/r42-viewer.html \\
      --make-picture build/bench/make_bench_picture --r42conv build/release/r42conv
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from chromium_page import Chromium  # noqa: E402

SETUP = """(() => {
  const input = document.createElement('input');
  input.type = 'file';
  input.id = 'bench-files';
  input.multiple = true;
  input.hidden = true;
  document.body.append(input);
  return true;
})()"""

# Drops the R42 file on the page and waits for its picture.
TIME_R42 = """(async () => {
  const file = [...document.getElementById('bench-files').files].find((f) => f.name === %(r42)s);
  const pictures = document.getElementById('pictures');
  for (const old of pictures.querySelectorAll('canvas')) old.width = old.height = 0;
  pictures.replaceChildren();
  const shown = new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      const section = pictures.querySelector('section.picture[data-state=shown]');
      if (section) { watch.disconnect(); resolve(section); }
    });
    watch.observe(pictures, {childList: true});
  });
  const transfer = new DataTransfer();
  transfer.items.add(file);
  const start = performance.now();
  document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
  await shown;
  return performance.now() - start;
})()"""

TIME_PNG = """(async () => {
  const file = [...document.getElementById('bench-files').files].find((f) => f.name === %(png)s);
  const start = performance.now();
  const bitmap = await createImageBitmap(file);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  context.getImageData(canvas.width - 1, canvas.height - 1, 1, 1);
  const took = performance.now() - start;
  bitmap.close();
  canvas.width = canvas.height = 0;
  return took;
})()"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--make-picture", required=True)
    parser.add_argument("--r42conv", required=True)
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--kinds", default="dithered,mixed,flat,noise")
    parser.add_argument("--sizes", default="1920x1080,4096x4096")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="r42-web-bench.")
    try:
        cases = []
        for size in args.sizes.split(","):
            width, height = (int(v) for v in size.split("x"))
            for kind in args.kinds.split(","):
                r42 = os.path.join(work, "%s-%s.r42" % (kind, size))
                subprocess.run([args.make_picture, kind, str(width), str(height), r42], check=True)
                subprocess.run([args.r42conv, "-o", work, r42], check=True)
                cases.append((kind, width, height, r42, os.path.splitext(r42)[0] + ".png"))
        with Chromium(args.chromium) as browser:
            browser.open(args.page)
            browser.evaluate(SETUP)
            browser.set_files("#bench-files", [p for c in cases for p in c[3:]])
            print("%-9s %-10s %9s %9s %8s %8s  %s" % ("kind", "size", "R42 KiB", "PNG KiB",
                                                    "R42 ms", "PNG ms", "R42/PNG"))
            ratios = {}
            for kind, width, height, r42, png in cases:
                names = {"r42": repr(os.path.basename(r42)), "png": repr(os.path.basename(png))}
                runs = 15 if width * height <= 4 << 20 else 7
                r42_times, png_times = [], []
                for i in range(runs + 2):  # the first two of each warm up
                    r = browser.evaluate(TIME_R42 % names)
                    p = browser.evaluate(TIME_PNG % names)
                    if i >= 2:
                        r42_times.append(r)
                        png_times.append(p)
                r42_ms = statistics.median(r42_times)
                png_ms = statistics.median(png_times)
                ratio = r42_ms / png_ms
                ratios.setdefault("%dx%d" % (width, height), []).append(ratio)
                print("%-9s %-10s %9.0f %9.0f %8.1f %8.1f  %.2f" % (
                    kind, "%dx%d" % (width, height), os.path.getsize(r42) / 1024,
                    os.path.getsize(png) / 1024, r42_ms, png_ms, ratio))
            for size, values in ratios.items():
                print("%s: geometric mean R42/PNG %.2f" % (size, statistics.geometric_mean(values)))
            print("chromium", browser.evaluate("navigator.userAgent"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
