#!/usr/bin/env python3
"""r42-viewer.html in headless Chromium, opened from disk as a user opens it.

Hands the page the example pictures, generated pictures and broken files
through its file input, all at once, then checks: every pixel of every
canvas against the colours the picture must have, the size, colour count
and comment shown, one exact line for each file it must refuse (while the
others still show), the PNG files "Save as PNG" writes, and that a picture
over the pixel limit is refused before it is decoded.
"""
import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium_page import Chromium  # noqa: E402

# The page's canvas read back as base64 RGBA, through a 2D canvas of the
# same size (the page's own canvas holds the decoder's bitmap as it is).
READ_CANVAS = """(() => {
  const section = [...document.querySelectorAll('section.picture')]
      .find((s) => s.dataset.file === %s);
  if (!section) return null;
  const shown = section.querySelector('canvas');
  const canvas = new OffscreenCanvas(shown.width, shown.height);
  const context = canvas.getContext('2d');
  context.drawImage(shown, 0, 0);
  const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  }
  return {width: canvas.width, height: canvas.height, rgba: btoa(text)};
})()"""

# The module's palette and index calls, in a worker of their own made from
# the page's decoder: the picture rebuilt from r42web_palette and
# r42web_decode_indices, as base64 RGBA, and the answers to buffers of the
# wrong size.
MODULE_CALLS = """(async () => {
  const file = [...document.getElementById('test-module-source').files][0];
  const bytes = new Uint8Array(await file.arrayBuffer());
  const code = document.getElementById('worker-code').textContent.replace(/onmessage = [\\s\\S]*$/, '');
  const worker = new Worker(URL.createObjectURL(new Blob([code + `
    onmessage = async (event) => {
      const m = await decoderReady;
      const bytes = event.data;
      const ptr = m._malloc(bytes.length);
      m.HEAPU8.set(bytes, ptr);
      const facts = m._malloc(24);
      const inspected = m._r42web_inspect(ptr, bytes.length, facts);
      const [width, height] = new Int32Array(m.HEAPU8.buffer, facts, 2);
      const table = m._malloc(1024);
      const palette = m._r42web_palette(ptr, bytes.length, table);
      const count = width * height;
      const indices = m._malloc(count + 1);
      const tooSmall = m._r42web_decode_indices(ptr, bytes.length, indices, count - 1);
      const tooLarge = m._r42web_decode_indices(ptr, bytes.length, indices, count + 1);
      const decoded = m._r42web_decode_indices(ptr, bytes.length, indices, count);
      const words = new Uint32Array(m.HEAPU8.buffer, table, 256);
      const index = new Uint8Array(m.HEAPU8.buffer, indices, count);
      const rgba = new Uint8Array(count * 4);
      const view = new DataView(rgba.buffer);
      for (let i = 0; i < count; ++i) view.setUint32(4 * i, words[index[i]], true);
      let text = '';
      for (let i = 0; i < rgba.length; i += 0x8000) text += String.fromCharCode.apply(null, rgba.subarray(i, i + 0x8000));
      postMessage({inspected, palette, tooSmall, tooLarge, decoded, width, height, rgba: btoa(text)});
    };`], {type: 'text/javascript'})));
  const answer = await new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); worker.postMessage(bytes); });
  worker.terminate();
  return answer;
})()"""

# A PNG decoded by the browser itself, without colour conversion.
DECODE_PNG = """(async () => {
  const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/png'}),
      {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  }
  return {width: bitmap.width, height: bitmap.height, rgba: btoa(text)};
})()"""

SECTION_TEXT = """(() => [...document.querySelectorAll('section.picture')].map((s) => ({
  file: s.dataset.file,
  state: s.dataset.state || '',
  heading: s.querySelector('h2').textContent,
  facts: s.querySelector('.facts').textContent,
  comment: s.querySelector('.comment').textContent,
  markup: s.querySelector('.comment').children.length,
  save: (s.querySelector('button.save') || {}).textContent || '',
})))()"""

PROBLEM_LINES = "[...document.querySelectorAll('#problems li')].map((li) => li.textContent)"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def comment_shown(comment_hex):
    raw = bytes.fromhex(comment_hex)
    if not raw:
        return "No comment"
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("cp1252")
    return "Comment: " + text


def facts_shown(entry):
    colours = entry["colours"]
    return "%s \u00d7 %s pixels, %s colour%s" % (
        "{:,}".format(entry["width"]), "{:,}".format(entry["height"]),
        "{:,}".format(colours), "" if colours == 1 else "s")


def compare_pixels(what, got, width, height, expected):
    if not check(got is not None, "%s: nothing drawn" % what):
        return
    if not check((got["width"], got["height"]) == (width, height),
                 "%s: %dx%d, expected %dx%d" % (what, got["width"], got["height"], width, height)):
        return
    rgba = base64.b64decode(got["rgba"])
    if not check(len(rgba) == len(expected), "%s: %d RGBA bytes, expected %d" % (what, len(rgba), len(expected))):
        return
    if rgba != expected:
        wrong = [i // 4 for i in range(0, len(rgba), 4) if rgba[i:i + 4] != expected[i:i + 4]]
        first = wrong[0]
        check(False, "%s: %d of %d pixels wrong, the first at (%d, %d): %s, expected %s" % (
            what, len(wrong), width * height, first % width, first // width,
            tuple(rgba[4 * first:4 * first + 4]), tuple(expected[4 * first:4 * first + 4])))


def wait_for_download(folder, name, timeout=60):
    path = os.path.join(folder, name)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        partial = [f for f in os.listdir(folder) if f.endswith(".crdownload")]
        if os.path.exists(path) and not partial and os.path.getsize(path) > 0:
            return path
        time.sleep(0.05)
    return None


def main():
    parser = argparse.ArgumentParser()
    for option in ("page", "chromium", "node", "fixture-maker", "examples", "work"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    fixtures = os.path.join(args.work, "fixtures")
    downloads = os.path.join(args.work, "downloads")
    os.makedirs(fixtures)
    os.makedirs(downloads)
    subprocess.run([args.node, args.fixture_maker, fixtures], check=True)
    with open(os.path.join(fixtures, "manifest.json")) as f:
        manifest = json.load(f)

    shown = {}  # file name -> (path, entry, expected RGBA, expected PNG or None)
    for entry in manifest["examples"]:
        path = os.path.join(args.examples, entry["file"])
        png = os.path.splitext(path)[0] + ".png"
        with open(os.path.join(fixtures, os.path.splitext(entry["file"])[0] + ".rgba"), "rb") as f:
            shown[entry["file"]] = (path, entry, f.read(), png)
    for entry in manifest["shown"]:
        path = os.path.join(fixtures, entry["file"])
        with open(path + ".rgba", "rb") as f:
            shown[entry["file"]] = (path, entry, f.read(), None)
    refused = {e["file"]: e["line"] for e in manifest["refused"]}
    check(len(shown) >= 9 and len(refused) >= 7, "the fixtures are all there")

    with Chromium(args.chromium, download_dir=downloads) as browser:
        browser.open(args.page)
        check(browser.evaluate("document.querySelector('label[for=files]') !== null"),
              "the file input has a label")
        # The page forbids itself any connection: a request is refused by
        # its own policy, not merely unanswered.
        blocked = browser.evaluate("""new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation',
              (e) => resolve(e.effectiveDirective), {once: true});
          fetch('http://127.0.0.1:9/').catch(() => {});
          setTimeout(() => resolve('no violation'), 5000);
        })""")
        check(blocked == "connect-src", "a request from the page was not refused: %r" % blocked)
        # Everything at once, interleaved, as one choice of many files.
        paths = [v[0] for v in shown.values()] + [os.path.join(fixtures, f) for f in refused]
        paths.sort(key=os.path.basename)
        browser.set_files("#files", paths)
        total = len(shown) + len(refused)
        browser.wait_for(
            "document.body.dataset.pending === '0' && "
            "document.querySelectorAll('section.picture, #problems li').length >= %d" % total, timeout=120)

        sections = browser.evaluate(SECTION_TEXT)
        by_file = {s["file"]: s for s in sections}
        check(sorted(by_file) == sorted(shown) and len(sections) == len(shown),
              "pictures shown: %s, expected %s" % (sorted(s["file"] for s in sections), sorted(shown)))
        for name, (path, entry, expected, png) in sorted(shown.items()):
            section = by_file.get(name)
            if not check(section is not None, "%s: not shown" % name):
                continue
            check(section["state"] == "shown", "%s: not drawn (%r)" % (name, section["state"]))
            check(section["heading"] == name, "%s: heading %r" % (name, section["heading"]))
            check(section["facts"] == facts_shown(entry),
                  "%s: facts %r, expected %r" % (name, section["facts"], facts_shown(entry)))
            check(section["comment"] == comment_shown(entry["comment_hex"]),
                  "%s: comment %r, expected %r" % (name, section["comment"], comment_shown(entry["comment_hex"])))
            check(section["markup"] == 0, "%s: the comment became markup" % name)
            check(section["save"] == "Save as PNG", "%s: no Save as PNG button" % name)
            drawn = browser.evaluate(READ_CANVAS % json.dumps(name))
            compare_pixels(name, drawn, entry["width"], entry["height"], expected)
            if png is not None:
                # The example's own PNG, decoded by the browser, agrees too.
                with open(png, "rb") as f:
                    decoded = browser.evaluate(DECODE_PNG % json.dumps(base64.b64encode(f.read()).decode()))
                compare_pixels("%s decoded by the browser, against the canvas" % os.path.basename(png), decoded,
                               entry["width"], entry["height"], base64.b64decode(drawn["rgba"]) if drawn else b"")

        # Small pictures open enlarged by whole pixels; others fit the window.
        for name, zoom in (("tiny.r42", 16), ("comment.r42", 16), ("photo.r42", 4),
                           ("column-1x300.r42", 1), ("large-2000x1200.r42", 1)):
            shown_at = browser.evaluate("""(() => {
              const s = [...document.querySelectorAll('section.picture')].find((s) => s.dataset.file === %s);
              const c = s.querySelector('canvas');
              return {select: s.querySelector('select').value, width: c.getBoundingClientRect().width};
            })()""" % json.dumps(name))
            width = shown[name][1]["width"]
            if zoom > 1:
                check(shown_at == {"select": str(zoom), "width": width * zoom},
                      "%s: shown as %r, expected %dx" % (name, shown_at, zoom))
            else:
                check(shown_at["select"] == "fit" and 0 < shown_at["width"] <= width,
                      "%s: shown as %r, expected fitted" % (name, shown_at))

        # Every control is reached from the keyboard, in reading order: the
        # file input, then each picture's size choice and its save button.
        order = browser.evaluate("""(() => {
          const controls = [...document.querySelectorAll('input, select, button')];
          return controls.map((c) => {
            c.focus();
            return document.activeElement === c && c.tabIndex >= 0 &&
                (c.labels ? c.labels.length > 0 || c.getAttribute('aria-label') !== null : true);
          });
        })()""")
        check(len(order) == 1 + 2 * len(shown) and all(order),
              "controls not all focusable and labelled: %r" % order)

        lines = browser.evaluate(PROBLEM_LINES)
        check(sorted(lines) == sorted(refused.values()),
              "refusal lines:\n  %s\nexpected:\n  %s" % ("\n  ".join(sorted(lines)), "\n  ".join(sorted(refused.values()))))
        check(not any(f in by_file for f in refused), "a refused file has a picture")

        # Save as PNG: the same name with .png, and the same pixels.
        for name, png_name in (("photo.r42", "photo.png"),
                               ("picture-without-extension", "picture-without-extension.png"),
                               ("one-pixel.R42", "one-pixel.png"),
                               ("large-2000x1200.r42", "large-2000x1200.png")):
            browser.evaluate("""[...document.querySelectorAll('section.picture')]
                .find((s) => s.dataset.file === %s).querySelector('button.save').click()""" % json.dumps(name))
            saved = wait_for_download(downloads, png_name)
            if not check(saved is not None, "%s: no %s saved (%s)" % (name, png_name, os.listdir(downloads))):
                continue
            with open(saved, "rb") as f:
                data = f.read()
            check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s: %s is not a PNG file" % (name, png_name))
            decoded = browser.evaluate(DECODE_PNG % json.dumps(base64.b64encode(data).decode()))
            _, entry, expected, _ = shown[name]
            compare_pixels("%s saved as %s" % (name, png_name), decoded, entry["width"], entry["height"], expected)

        # Over the limit: refused from its header, before any pixel memory
        # is taken, so its line comes at once and nothing else changes.
        over = manifest["over_limit"]
        before = len(lines)
        started = time.monotonic()
        browser.set_files("#files", [os.path.join(fixtures, over["file"])])
        browser.wait_for("document.querySelectorAll('#problems li').length > %d && "
                         "document.body.dataset.pending === '0'" % before, timeout=20)
        print("over-limit picture refused in %.2f s" % (time.monotonic() - started))
        lines = browser.evaluate(PROBLEM_LINES)
        check(lines[-1] == over["line"], "over the limit: %r, expected %r" % (lines[-1], over["line"]))
        check(browser.evaluate("document.querySelectorAll('section.picture').length") == len(shown),
              "the over-limit picture added a section")
        # The module's other calls: palette and indices give the same
        # picture, and a buffer of another size is refused (5).
        browser.evaluate("""(() => {
          const input = document.createElement('input');
          input.type = 'file';
          input.id = 'test-module-source';
          input.hidden = true;
          document.body.append(input);
        })()""")
        name = "random-333x257.r42"
        browser.set_files("#test-module-source", [shown[name][0]])
        calls = browser.evaluate(MODULE_CALLS)
        check([calls[k] for k in ("inspected", "palette", "tooSmall", "tooLarge", "decoded")] == [0, 0, 5, 5, 0],
              "module calls answered %r" % {k: v for k, v in calls.items() if k != "rgba"})
        compare_pixels(name + " from r42web_palette and r42web_decode_indices", calls,
                       shown[name][1]["width"], shown[name][1]["height"], shown[name][2])

        # A file dropped on the page is opened as a chosen one is.
        browser.evaluate("""(() => {
          const input = document.createElement('input');
          input.type = 'file';
          input.id = 'test-drop-source';
          input.hidden = true;
          document.body.append(input);
        })()""")
        browser.set_files("#test-drop-source", [shown["tiny.r42"][0]])
        browser.evaluate("""(() => {
          const transfer = new DataTransfer();
          transfer.items.add(document.getElementById('test-drop-source').files[0]);
          document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
        })()""")
        browser.wait_for("document.body.dataset.pending === '0' && "
                         "document.querySelectorAll('section.picture').length === %d" % (len(shown) + 1))
        dropped = browser.evaluate(READ_CANVAS.replace(
            "[...document.querySelectorAll('section.picture')]", "[...document.querySelectorAll('section.picture')].reverse()")
            % json.dumps("tiny.r42"))
        compare_pixels("tiny.r42 dropped", dropped, 1, 1, shown["tiny.r42"][2])

        status = browser.evaluate("document.getElementById('status').textContent")
        check(status == "%d pictures shown; %d files could not be shown." % (len(shown) + 1, len(refused) + 1),
              "status line %r" % status)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all %d pictures drawn exactly, %d files refused with their line, PNG files saved" % (
        len(shown), len(refused) + 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
