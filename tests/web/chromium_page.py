"""Headless Chromium driven over the DevTools protocol, for the page's tests
and its benchmark: start a browser with a fresh profile, open a file://
page, evaluate script in it, hand files to a file input, catch downloads.

Only Debian's python3-websocket is needed besides Chromium itself.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websocket


class PageError(Exception):
    pass


class Chromium:
    """One headless Chromium with one page; a context manager."""

    def __init__(self, chromium, download_dir=None, window=(1280, 900)):
        self.profile = tempfile.mkdtemp(prefix="r42-web-chromium.")
        self.download_dir = download_dir
        args = [
            chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run", "--no-default-browser-check",
            "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
            "--remote-allow-origins=*", "--window-size=%d,%d" % window,
            "about:blank",
        ]
        # Its messages go to a file: a pipe nobody reads would fill and stop it.
        self.log_path = os.path.join(self.profile, "chromium.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=log)
        self.socket = None
        self.next_id = 0
        try:
            self._connect()
        except BaseException:
            self.close()
            raise

    def _connect(self):
        # Chromium writes the port it chose into the profile.
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if self.process.poll() is not None:
                with open(self.log_path, "rb") as log:
                    raise PageError("chromium exited: " + log.read().decode(errors="replace")[-2000:])
            if time.monotonic() > deadline:
                raise PageError("chromium gave no debugging port")
            time.sleep(0.1)
        time.sleep(0.2)
        with open(port_file) as f:
            port = int(f.readline())
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=30) as r:
            targets = json.load(r)
        page = next(t for t in targets if t["type"] == "page")
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"],
                                                  timeout=300, suppress_origin=True)
        self.call("Page.enable")
        self.call("Runtime.enable")
        if self.download_dir:
            self.call("Browser.setDownloadBehavior", behavior="allow",
                      downloadPath=self.download_dir, eventsEnabled=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.socket is not None:
            try:
                self.socket.close()
            except Exception:
                pass
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise PageError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if message.get("method") == "Runtime.exceptionThrown":
                details = message["params"]["exceptionDetails"]
                raise PageError("uncaught in the page: %s" % json.dumps(details)[:2000])

    def open(self, path):
        url = "file://" + os.path.abspath(path)
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href === %s" % json.dumps(url))

    def evaluate(self, expression):
        """The JSON value of `expression`, awaited if it is a promise."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise PageError("%s\n  threw %s" % (expression[:300], json.dumps(result["exceptionDetails"])[:2000]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise PageError("timed out after %d s waiting for: %s" % (timeout, expression))
            time.sleep(0.05)

    def set_files(self, selector, paths):
        """Chooses `paths` in the file input `selector`, as a user would."""
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        if not node:
            raise PageError("no element " + selector)
        self.call("DOM.setFileInputFiles", nodeId=node,
                  files=[os.path.abspath(p) for p in paths])

    def screenshot(self, path):
        import base64
        data = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=False)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
