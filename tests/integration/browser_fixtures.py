"""Headless Chromium driven over the DevTools protocol on a pipe.

`Browser` starts Chromium with a new empty profile and every outside
connection sent to a closed loopback port, so a page that tries the network
fails visibly instead of reaching anything.  `Browser.open(url)` loads a
page, waits until its requests are over, and returns a `Visit`: every
request the page and its frames made, how each one ended (and, for a
stylesheet, whether it came as CSS: a browser applies nothing of a sheet
read as any other type), the frame tree and, per frame, what the document
itself says about its images, stylesheets and fonts.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import time

from conftest import free_port

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"

# Run in every frame after loading: what the document reports as loaded.
FRAME_REPORT = """(() => {
  const bad = [];
  for (const i of document.images)
    if (!i.complete || i.naturalWidth === 0) bad.push("image " + i.src);
  for (const l of document.querySelectorAll("link[rel~=stylesheet]"))
    if (!l.sheet) bad.push("stylesheet " + l.href);
  for (const f of document.fonts)
    if (f.status !== "loaded" && f.status !== "unloaded") bad.push("font " + f.family + " " + f.status);
  return JSON.stringify({url: location.href, bad: bad,
                         ran: document.documentElement.dataset.ran || null,
                         fonts: [...document.fonts].filter(f => f.status === "loaded").length,
                         images: document.images.length});
})()"""


class BrowserError(Exception):
    pass


class Visit:
    def __init__(self, url):
        self.url = url
        self.requests = {}   # request id -> {"url", "type", "done", "error", "status", "mime"}
        self.frames = []     # (frame url, unreachable url or None)
        self.reports = []    # FRAME_REPORT of each frame

    def failures(self):
        out = []
        for r in self.requests.values():
            if r["error"] is not None:
                out.append("%s: %s" % (r["url"], r["error"]))
            elif not r["done"]:
                out.append("%s: never finished" % r["url"])
            elif r["type"] == "Stylesheet" and r["mime"] != "text/css":
                # Loaded, but a browser applies no rule of it.
                out.append("%s: a stylesheet read as %s" % (r["url"], r["mime"]))
        for url, unreachable in self.frames:
            if unreachable or not url.startswith("file://"):
                out.append("frame %s (unreachable %s)" % (url, unreachable))
        for rep in self.reports:
            out.extend("%s in %s" % (b, rep["url"]) for b in rep["bad"])
        return out

    def urls(self):
        return sorted({r["url"] for r in self.requests.values()})


class Browser:
    def __init__(self, profile):
        self.dead_port = free_port()  # nothing listens here
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=%s" % profile,
                "--proxy-server=127.0.0.1:%d" % self.dead_port,
                "--remote-debugging-pipe", "--window-size=1000,800", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # Chromium reads commands from fd 3 and writes replies to fd 4.
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def wire():
            # Move both out of the way first: either may already sit on 3 or 4.
            r, w = os.dup(to_child_r), os.dup(from_child_w)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.log = open(str(profile) + ".log", "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, preexec_fn=wire,
                                     pass_fds=(3, 4))  # kept after wire() ran
        os.close(to_child_r)
        os.close(from_child_w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None
        try:
            targets = self.call("Target.getTargets", timeout=20)["targetInfos"]
        except BrowserError:
            self.close()
            raise
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True})["sessionId"]
        for method in ("Page.enable", "Network.enable", "Runtime.enable"):
            self.call(method)
        # Frames that land in a process of their own show up as sessions too.
        self.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False,
                                           "flatten": True})

    # ------------------------------------------------------------ wire
    def send(self, method, params=None, session=""):
        """Send a command to SESSION (by default the page's; None: the browser)."""
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        session = self.session if session == "" else session
        if session:
            msg["sessionId"] = session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        return self.next_id

    def read(self, timeout):
        """One message, or None when nothing came within TIMEOUT seconds."""
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.from_child], [], [], left)
            if not r:
                return None
            chunk = os.read(self.from_child, 1 << 20)
            if not chunk:
                raise BrowserError("chromium went away: " + self.log_text())
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session="", timeout=10):
        want = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            m = self.read(max(0.0, deadline - time.monotonic()))
            if m is None:
                raise BrowserError("no answer to %s: %s" % (method, self.log_text()))
            if m.get("id") == want:
                if "error" in m:
                    raise BrowserError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def log_text(self):
        self.log.flush()
        try:
            with open(self.log.name, "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            return ""

    # ------------------------------------------------------------ pages
    def open(self, url, settle=0.2, timeout=15):
        """Load URL, wait until the load event has fired and no request has
        been pending for SETTLE seconds, and return what happened."""
        visit = Visit(url)
        self.events.clear()
        self.call("Page.navigate", {"url": url})
        loaded = False
        deadline = time.monotonic() + timeout
        quiet_since = time.monotonic()
        while time.monotonic() < deadline:
            events, self.events = self.events, []
            for m in events:
                loaded |= self.note(visit, m)
            pending = [r for r in visit.requests.values() if not r["done"] and r["error"] is None]
            m = self.read(0.05)
            if m is not None:
                self.events.append(m)
                quiet_since = time.monotonic()
                continue
            if loaded and not pending and time.monotonic() - quiet_since >= settle:
                break
        else:
            raise BrowserError("%s did not finish loading: %s" % (url, visit.failures()))
        self.collect_frames(visit)
        return visit

    def note(self, visit, m):
        method, p = m.get("method"), m.get("params", {})
        if method == "Target.attachedToTarget":
            s = p["sessionId"]
            for cmd in ("Network.enable", "Page.enable"):
                self.send(cmd, session=s)
            self.send("Runtime.runIfWaitingForDebugger", session=s)
        elif method == "Network.requestWillBeSent":
            r = visit.requests.setdefault(p["requestId"], {"url": p["request"]["url"],
                                                           "type": p.get("type"), "done": False,
                                                           "error": None, "status": None,
                                                           "mime": None})
            r["url"] = p["request"]["url"]  # the last hop of a redirection
        elif method == "Network.responseReceived":
            r = visit.requests.get(p["requestId"])
            if r:
                r["status"] = p["response"].get("status")
                r["mime"] = p["response"].get("mimeType")
        elif method == "Network.loadingFinished":
            r = visit.requests.get(p["requestId"])
            if r:
                r["done"] = True
        elif method == "Network.loadingFailed":
            r = visit.requests.get(p["requestId"])
            if r:
                r["error"] = p.get("errorText") or p.get("blockedReason") or "failed"
        elif method == "Page.loadEventFired" and "sessionId" in m and m["sessionId"] == self.session:
            return True
        return False

    def collect_frames(self, visit):
        tree = self.call("Page.getFrameTree")["frameTree"]
        stack = [tree]
        while stack:
            node = stack.pop()
            frame = node["frame"]
            visit.frames.append((frame["url"] + frame.get("urlFragment", ""),
                                 frame.get("unreachableUrl")))
            world = self.call("Page.createIsolatedWorld", {"frameId": frame["id"]})
            res = self.call("Runtime.evaluate", {"expression": FRAME_REPORT,
                                                 "contextId": world["executionContextId"],
                                                 "awaitPromise": True, "returnByValue": True})
            visit.reports.append(json.loads(res["result"]["value"]))
            stack.extend(node.get("childFrames", []))

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            if self.session:
                self.send("Browser.close", session=None)
        except OSError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.to_child, self.from_child):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()
