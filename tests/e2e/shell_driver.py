#!/usr/bin/python3
"""Drives the real program under Xvfb and a private D-Bus session: the page through
WebKitGTK's WebDriver, the tray over D-Bus (StatusNotifierItem + dbusmenu), the
windows through X11. Prints "N passed, M failed"; exits non-zero on any failure.

usage: shell_driver.py BINARY DATA_HOME"""
import ctypes
import ctypes.util
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = float(os.environ.get("ORV_E2E_WAIT", "60"))  # guard against hangs, never an assertion


def wait_for(what, pred, timeout=WAIT, step=0.05):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = pred()
            if last:
                return last
        except Exception as e:  # keep polling: the thing may not exist yet
            last = e
        time.sleep(step)
    raise AssertionError("gave up waiting for %s (last: %r)" % (what, last))


# --------------------------------------------------------------------------- WebDriver

class WebDriver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.sid = None

    def req(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        r = urllib.request.Request(self.base + path, data=data, method=method,
                                   headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(r, timeout=WAIT * 2) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            raise AssertionError("WebDriver %s %s: %s" % (method, path, e.read()[:500]))

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args},
            "timeouts": {"script": int(WAIT * 1000)}}}}
        r = self.req("POST", "/session", caps)
        self.sid = r["value"]["sessionId"]

    def s(self, method, path, body=None):
        return self.req(method, "/session/%s%s" % (self.sid, path), body)["value"]

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def find(self, xpath):
        return self.s("POST", "/element", {"using": "xpath", "value": xpath})[self.ELEMENT]

    def click(self, xpath):
        self.s("POST", "/element/%s/click" % self.find(xpath), {})

    def keys(self, *actions):
        """Key presses through the web view, as the keyboard would give them."""
        self.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": kind, "value": key} for kind, key in actions]}]})
        self.s("DELETE", "/actions")

    def handles(self):
        return self.s("GET", "/window/handles")

    def switch(self, handle):
        self.s("POST", "/window", {"handle": handle})

    def invoke(self, cmd, args=None):
        """The page's own command call; returns {"ok": value} or {"err": text}."""
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__ORVELLA_INTERNALS__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: String(e)}));",
            cmd, {} if args is None else args)


# --------------------------------------------------------------------------- X11

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class X11:
    IS_VIEWABLE = 2
    INPUT_ONLY = 2

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        # Windows come and go between our calls: an X error must not end the driver
        # (Xlib's default handler exits), the lookups just skip that window.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(self._on_error, ctypes.c_void_p))
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("no X display")
        self.root = x.XDefaultRootWindow(self.dpy)

    def windows(self):
        """Top-level windows titled "Orvella": {"main" | "dialet": (xid, viewable)}."""
        x = self.x
        x.XSync(self.dpy, 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        out = {}
        if not x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(n)):
            return out
        for i in range(n.value):
            w = children[i]
            name = ctypes.c_char_p()
            if not x.XFetchName(self.dpy, w, ctypes.byref(name)) or not name.value:
                continue
            title = name.value
            x.XFree(name)
            if title != b"Orvella":
                continue
            attrs = XWindowAttributes()
            # An input-only window is GDK's client leader (named after the program), never
            # a window on screen.
            if not x.XGetWindowAttributes(self.dpy, w, ctypes.byref(attrs)) or attrs.class_ == self.INPUT_ONLY:
                continue
            label = "main" if attrs.width >= 500 else "dialet"
            viewable = attrs.map_state == self.IS_VIEWABLE
            # Keep a viewable one when a label shows up twice.
            if label not in out or viewable:
                out[label] = (w, viewable, attrs.width, attrs.height)
        if children:
            x.XFree(children)
        return out

    def viewable(self, label):
        w = self.windows().get(label)
        return bool(w and w[1])

    def request_close(self, label):
        """What a window manager sends for the close button: WM_DELETE_WINDOW."""
        w = self.windows()[label][0]
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = w
        ev.xclient.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        self.x.XSendEvent(self.dpy, w, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.dpy)


# --------------------------------------------------------------------------- tray over D-Bus

class Tray:
    def __init__(self):
        self.bus = dbus.SessionBus()

    def item(self):
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                            dbus_interface=dbus.PROPERTIES_IFACE)
        if not items:
            return None
        s = str(items[-1])
        slash = s.index("/")
        return s[:slash], s[slash:]

    def prop(self, name):
        service, path = self.item()
        obj = self.bus.get_object(service, path)
        return obj.Get("org.kde.StatusNotifierItem", name, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu(self):
        service, _ = self.item()
        return self.bus.get_object(service, str(self.prop("Menu")))

    def rows(self):
        """The menu's rows as (id, label or "-" for a separator)."""
        _, layout = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"),
                                          dbus_interface="com.canonical.dbusmenu")
        out = []
        for child in layout[2]:
            cid, props = int(child[0]), child[1]
            if props.get("visible", True) is False:
                continue
            if str(props.get("type", "")) == "separator":
                out.append((cid, "-"))
            else:
                out.append((cid, str(props.get("label", "")).replace("_", "")))
        return out

    def click(self, label):
        ids = [cid for cid, text in self.rows() if text == label]
        if not ids:
            raise AssertionError("no menu row %r in %r" % (label, self.rows()))
        self.menu().Event(ids[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                          dbus_interface="com.canonical.dbusmenu")


# --------------------------------------------------------------------------- a foreign origin on loopback

class Foreign:
    """A web server the page must not reach: counts every request it gets."""

    def __init__(self):
        hits = self.hits = []

        class H(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"window.__foreign = 1;" if self.path.endswith(".js") else b"hello"
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


# --------------------------------------------------------------------------- what every suite's run needs

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Checks:
    """Named checks, each reported as it ends; summary() prints the last line,
    "N passed, M failed", and gives the exit status. With stop_on_failure a failing
    check also ends the run (its exception goes on to the caller)."""

    def __init__(self, stop_on_failure=False):
        self.results = []
        self.stop_on_failure = stop_on_failure
        self._stopped_by = None

    def __call__(self, name, fn):
        try:
            fn()
        except Exception as e:
            self.results.append((name, False))
            print("FAIL %s: %s" % (name, e), flush=True)
            if self.stop_on_failure:
                self._stopped_by = e
                raise
            return
        self.results.append((name, True))
        print("ok   %s" % name, flush=True)

    def setup_failed(self, e):
        """Something outside the checks went wrong (unless it is a check's own failure)."""
        if e is self._stopped_by:
            return
        self.results.append(("setup", False))
        print("FAIL setup: %s" % e, flush=True)

    def give_up(self, why):
        """Nothing could be checked."""
        print("0 passed, 1 failed (%s)" % why)
        return 1

    def summary(self):
        passed = sum(1 for _, ok in self.results if ok)
        failed = len(self.results) - passed
        print("%d passed, %d failed" % (passed, failed))
        return 0 if failed == 0 else 1


def recording_run(binary, data_home, prefix):
    """A work folder with private temporary directories and the environment under
    which run-recording-pid starts BINARY and notes its pid, exit status and log.
    Returns (work, tmp, runtime, files, env)."""
    work = tempfile.mkdtemp(prefix=prefix)
    tmp, runtime = os.path.join(work, "tmp"), os.path.join(work, "runtime")
    os.mkdir(tmp, 0o700)
    os.mkdir(runtime, 0o700)
    files = {k: os.path.join(work, k) for k in ("pid", "exit", "log")}
    env = dict(os.environ, XDG_DATA_HOME=data_home, ORV_E2E_BIN=binary, ORV_E2E_PID=files["pid"],
               ORV_E2E_EXIT=files["exit"], ORV_E2E_LOG=files["log"], ORV_E2E_TMP=tmp,
               ORV_E2E_RUNTIME=runtime, GSETTINGS_BACKEND="memory")
    return work, tmp, runtime, files, env


def start_watcher(procs):
    """A StatusNotifier watcher on the session bus, so the program finds a tray host.
    False when it does not come up."""
    watcher = subprocess.Popen([sys.executable, os.path.join(HERE, "sni_watcher.py")], stdout=subprocess.PIPE,
                               text=True)
    procs.append(watcher)
    return watcher.stdout.readline().strip() == "watcher ready"


def start_webdriver(procs, binary, exit_file, **env):
    """WebKitWebDriver on a free port, ready for a session. The sessions it opens run
    BINARY through run-recording-exit, which writes the program's exit status to
    EXIT_FILE; ENV is added to the environment."""
    port = free_port()
    procs.append(subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % port],
                                  env=dict(os.environ, ORV_E2E_BIN=binary, ORV_E2E_EXIT=exit_file, **env),
                                  stdout=subprocess.DEVNULL))
    wd = WebDriver(port)
    wait_for("WebKitWebDriver", lambda: wd.req("GET", "/status")["value"]["ready"])
    return wd


def start_program(wd):
    """A session: the program starts, and its main page has loaded with its bridge."""
    wd.start(os.path.join(HERE, "run-recording-exit"), ["--automation"])
    wait_for("the page", lambda: wd.js(
        "return document.readyState === 'complete' && !!window.__ORVELLA_INTERNALS__"))


def expect_exit_0(exit_file):
    """Waits for the program's exit and checks its status."""
    wait_for("the program's exit", lambda: os.path.exists(exit_file))
    code = open(exit_file).read().strip()
    assert code == "0", code


def stop_all(wd, procs):
    """Ends the session (when one is open) and the helper processes, newest first."""
    try:
        if wd and wd.sid:
            wd.req("DELETE", "/session/" + wd.sid)
    except Exception:
        pass
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def paste(wd, text, box="//textarea[@aria-label='Text to score']"):
    """TEXT put on the X clipboard by another program and pasted into BOX with Ctrl+A,
    Ctrl+V (over whatever an earlier paste left)."""
    owner = subprocess.Popen([sys.executable, os.path.join(HERE, "clipboard_owner.py")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        owner.stdin.write(text)
        owner.stdin.close()
        assert owner.stdout.readline().strip() == "clipboard ready"
        wd.click(box)
        wd.keys(("keyDown", "\uE009"), ("keyDown", "a"), ("keyUp", "a"),
                ("keyDown", "v"), ("keyUp", "v"), ("keyUp", "\uE009"))
        wait_for("the pasted text in the box", lambda: wd.js(
            "return document.querySelector('textarea').value") == text)
    finally:
        owner.terminate()
        owner.wait(WAIT)


def dialet_handle(wd):
    """The floating view's window handle, switched to; None while it has none."""
    for h in wd.handles():
        wd.switch(h)
        if "view=dialet" in wd.js("return location.search"):
            return h
    return None


# --------------------------------------------------------------------------- the run


def main():
    binary, data_home = sys.argv[1], sys.argv[2]
    check = Checks()
    procs = []
    work = tempfile.mkdtemp(prefix="orv-e2e-")
    x11 = X11()

    def without_tray():
        # No StatusNotifier watcher on the bus yet: no tray can reach the program.
        p = subprocess.Popen([binary], env=dict(os.environ, XDG_DATA_HOME=data_home),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for("main shown at start", lambda: x11.viewable("main"))
            x11.request_close("main")
            assert p.wait(WAIT) == 0
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        wait_for("main gone", lambda: "main" not in x11.windows())
    check("without a tray host main is shown and closing it quits", without_tray)

    exit_file = os.path.join(work, "exit")
    if not start_watcher(procs):
        return check.give_up("no StatusNotifier watcher")

    wd = None
    tray = Tray()
    foreign = Foreign()
    data_dir = os.path.join(data_home, "com.brannick.orvella")

    try:
        wd = start_webdriver(procs, binary, exit_file, XDG_DATA_HOME=data_home)
        start_program(wd)

        def page_under_policy():
            assert wd.js("return location.href") == "orvella://localhost/index.html", wd.js("return location.href")
            assert wd.js("return typeof crypto.subtle === 'object' && crypto.subtle !== null"), "no crypto.subtle"
            wd.js("window.__violations = [];"
                  "document.addEventListener('securitypolicyviolation',"
                  " e => window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI));")
            ran = wd.js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                        "document.head.appendChild(s); return window.__inline === 1;")
            assert ran is False, "an inline script ran"
            own = wd.js_async("const done = arguments[0];"
                              "fetch('/index.html').then(r => done(r.status), e => done(String(e)));")
            assert own == 200, own
            fetched = wd.js_async(
                "const done = arguments[1];"
                "fetch(arguments[0]).then(r => done('fetched ' + r.status), e => done('refused'));",
                foreign.url("/data"))
            assert fetched == "refused", fetched
            script = wd.js_async(
                "const done = arguments[1]; const s = document.createElement('script'); s.src = arguments[0];"
                "s.onload = () => done('loaded'); s.onerror = () => done('refused'); document.head.appendChild(s);",
                foreign.url("/x.js"))
            assert script == "refused", script
            styled = wd.js(
                "const d = document.createElement('div'); d.style.width = '17px'; document.body.appendChild(d);"
                "const w = getComputedStyle(d).width; d.remove(); return w;")
            assert styled == "17px", styled
            violations = wait_for("the policy's reports", lambda: (lambda v: v if len(v) >= 3 else None)(
                wd.js("return window.__violations;")))
            kinds = sorted(v.split(" ")[0] for v in violations)
            assert kinds == ["connect-src", "script-src-elem", "script-src-elem"], violations
            assert foreign.hits == [], foreign.hits
        check("page loads under the policy", page_under_policy)

        def commands():
            r = wd.invoke("ext_info")
            token = open(os.path.join(data_dir, "extension-token.txt")).read()
            assert r == {"ok": {"port": 47613, "token": token, "listening": True, "error": None, "port_taken": False,
                              "saved": True,
                              "save_error": None}}, (r, token)
            r = wd.invoke("no_such_command")
            assert r == {"err": "Command no_such_command not found"}, r
            # A name matches whole: one with a NUL at its end is not lm_status.
            r = wd.invoke("lm_status\u0000")
            assert r == {"err": "Command lm_status\u0000 not found"}, r
            r = wd.invoke("set_live", {"on": 1})
            assert r == {"err": "invalid args `on` for command `set_live`: invalid type: integer `1`, "
                                "expected a boolean"}, r
            assert wd.invoke("set_live", {"on": True}) == {"ok": None}
        check("command round trip and rejections", commands)

        def score():
            # Looked at inside the page: key order survives JSON.parse, not WebDriver.
            r = wd.js_async(
                "const done = arguments[1];"
                "window.__ORVELLA_INTERNALS__.invoke('lm_score', {text: arguments[0]}).then(v => done({"
                " keys: Object.keys(v), tokenKeys: v.tokens.map(t => Object.keys(t).join()),"
                " n: v.n, count: v.tokens.length, bino: v.bino, ll: v.ll}), e => done({err: String(e)}));",
                "Every measurement runs on a worker, and the page gets one answer.")
            assert "err" not in r, r
            assert r["keys"] == ["ll", "fd", "n", "ms", "tokens", "bino"], r
            assert r["n"] >= 7 and r["count"] == r["n"], r
            assert set(r["tokenKeys"]) == {"s,e,ll"}, r
            assert r["bino"] is None and r["ll"] < 0, r
        check("lm_score returns a ScoreResult", score)

        def band():
            wait_for("the tray icon", tray.item)
            rows = [text for _, text in tray.rows()]
            assert rows == ["Open Orvella", "Show/Hide Floating Dialet", "Saved Samples\u2026", "-",
                            "Quit Orvella"], rows
            assert str(tray.prop("XAyatanaLabel")) == "\u2013", tray.prop("XAyatanaLabel")
            assert str(tray.prop("Title")) == "Orvella", tray.prop("Title")
            for word, title in (("mixed", "Mixed"), ("High", "\u2013"), ("low", "Low")):
                assert wd.invoke("set_band", {"band": word}) == {"ok": None}
                wait_for("label " + title, lambda: str(tray.prop("XAyatanaLabel")) == title)
                wait_for("tooltip " + title, lambda: str(tray.prop("Title")) == "Orvella: " + title)
        check("set_band sets the tray label", band)

        def close_hides_main():
            assert not x11.viewable("main"), x11.windows()
            tray.click("Open Orvella")
            wait_for("main on screen", lambda: x11.viewable("main"))
            w = x11.windows()["main"]
            assert (w[2], w[3]) == (880, 680), w
            wd.js("window.__kept = 'still here';")
            x11.request_close("main")
            wait_for("main hidden", lambda: not x11.viewable("main"))
            assert "main" in x11.windows()  # hidden, not destroyed
            tray.click("Open Orvella")
            wait_for("main back", lambda: x11.viewable("main"))
            assert wd.js("return window.__kept") == "still here"
            # "Saved Samples…" brings it back too, and tells its page to open the samples.
            wd.js("window.__samples = 0;"
                  "window.__ORVELLA_INTERNALS__.listen('open-samples', () => { window.__samples += 1; });")
            x11.request_close("main")
            wait_for("main hidden again", lambda: not x11.viewable("main"))
            tray.click("Saved Samples\u2026")
            wait_for("main back for the samples", lambda: x11.viewable("main"))
            wait_for("open-samples", lambda: wd.js("return window.__samples") == 1)
            # The page opened its samples dialog for it; close it for the checks after.
            wait_for("the samples dialog", lambda: wd.js(
                "return [...document.querySelectorAll('button')].some(b => b.textContent === 'Show in Files')"))
            wd.click("//button[normalize-space()='Close']")
            wait_for("the samples dialog closed", lambda: not wd.js(
                "return [...document.querySelectorAll('button')].some(b => b.textContent === 'Show in Files')"))
        check("closing hides main; Open Orvella brings it back as it was", close_hides_main)

        def dialet():
            assert "dialet" not in x11.windows()
            tray.click("Show/Hide Floating Dialet")
            wait_for("dialet shown", lambda: x11.viewable("dialet"))
            w = x11.windows()["dialet"]
            assert (w[2], w[3]) == (260, 150), w
            tray.click("Show/Hide Floating Dialet")
            wait_for("dialet hidden", lambda: "dialet" in x11.windows() and not x11.viewable("dialet"))
            assert wd.invoke("toggle_dialet") == {"ok": None}
            wait_for("dialet shown again", lambda: x11.viewable("dialet"))
            assert x11.windows()["dialet"][0] == w[0]  # the same window
        check("the floating dialet toggles", dialet)

        # Manual readings: a real paste through the X clipboard into the main view.
        main_handle = wd.s("GET", "/window")
        words = {"low": "Low", "mixed": "Mixed", "high": "High"}

        def manual_reading(text):
            """Pastes and scores TEXT in main; returns the band word the page shows."""
            wd.switch(main_handle)
            # Cleared first, so only this reading can set the label.
            assert wd.invoke("set_band", {"band": ""}) == {"ok": None}
            wait_for("the tray label cleared", lambda: str(tray.prop("XAyatanaLabel")) == "\u2013")
            if not wd.js("return !!document.querySelector('textarea')"):
                wd.click("//button[normalize-space()='Paste / drop']")
            paste(wd, text)
            wd.click("//button[normalize-space()='Score text']")
            shown = wait_for("the reading of the pasted text", lambda: (lambda v: v if v[0] == text else None)(wd.js(
                "const t = document.querySelector('.doc-text'), b = document.querySelector('.side .band'),"
                " s = document.querySelector('.doc-head .source');"
                "return [t && t.textContent, b && b.textContent, s && s.textContent];")))
            assert shown[2] == "Pasted text", shown
            assert shown[1] in words.values(), shown
            return shown[1]

        # Both texts hold over 80 words, so the readings are not of low confidence.
        prose = ("We left the harbour late because the ferry was full, so my brother and I walked up the cliff path "
                 "instead. The gorse was out and smelled of coconut, which he refused to believe until he stuck his "
                 "nose right into it. By the time we reached the lighthouse the fog had rolled in and we could hear "
                 "the foghorn but not see a thing, so we sat on the wall and ate the squashed sandwiches. On the "
                 "way down he slipped twice and blamed his new boots, then my map, then the sheep.")
        first = {}

        def pasted_reading():
            band = manual_reading(prose)
            first["band"] = band
            wait_for("tray label " + band, lambda: str(tray.prop("XAyatanaLabel")) == band)
            assert str(tray.prop("Title")) == "Orvella: " + band, tray.prop("Title")
        check("a pasted text shows a reading and the tray label takes its band", pasted_reading)

        def model_reading():
            assert "band" in first, "no reading to look at"
            r = wd.invoke("lm_score", {"text": prose})
            assert r.get("ok") and r["ok"]["n"] >= 24, r  # enough tokens for the model's part to count
            # The page shows the model's part as a reason; the scorer itself lives only in
            # the reading, read from the component that shows it.
            signals = wd.js("return [...document.querySelectorAll('.signals b')].map(b => b.textContent);")
            assert "Predictability (local model)" in signals, signals
            scorer = wd.js(
                "const el = document.querySelector('.side .band');"
                "let f = el[Object.keys(el).find(k => k.startsWith('__reactFiber$'))];"
                # The element keeps the fiber it was made with, which after an odd
                # number of renders is the previous render's: take the current one.
                "const current = x => { while (x.return) x = x.return; return x.stateNode.current === x; };"
                "if (f.alternate && !current(f)) f = f.alternate;"
                "while (f && !(f.memoizedProps && f.memoizedProps.result)) f = f.return;"
                "return f ? f.memoizedProps.result.scorer : null;")
            assert scorer == "local-model+heuristic-v3", scorer
        check("with the model enabled the reading comes from the model", model_reading)

        def dialet_mirrors():
            # Shown from the tray (hidden first when an earlier step left it shown).
            if x11.viewable("dialet"):
                tray.click("Show/Hide Floating Dialet")
                wait_for("dialet hidden", lambda: not x11.viewable("dialet"))
            tray.click("Show/Hide Floating Dialet")
            wait_for("dialet shown", lambda: x11.viewable("dialet"))
            dh = wait_for("the dialet page", lambda: dialet_handle(wd))
            wait_for("the dialet's bridge", lambda: wd.js("return !!window.__ORVELLA_INTERNALS__"))
            # What the main view sends it, to tell this reading's mirror from an older one.
            wd.js("window.__mirrored = [];"
                  "window.__ORVELLA_INTERNALS__.listen('manual-score', p => window.__mirrored.push(p));")

            def dialet_shows():
                return wd.js("const b = document.querySelector('.dialet .band-word'),"
                             " m = document.querySelector('.dialet .mini');"
                             "return [b && b.textContent, m && m.textContent];")
            # A front text first, so the view shows something else than the reading to come.
            wd.switch(main_handle)
            sent = wd.js_async("const done = arguments[1]; window.__ORVELLA_INTERNALS__.emitTo('dialet', 'front-text',"
                        " {pid: 1, bundle: 'notes', kind: 'document', app: 'Notes', window: 'Notes', text: arguments[0]})"
                        ".then(() => done('sent'), e => done(String(e)));", prose)
            assert sent == "sent", sent
            wd.switch(dh)
            wait_for("the dialet showing the front text", lambda: dialet_shows()[1] == "Notes")
            text = ("Thanks for the invite to Saturday. I can bring the folding chairs and a big bowl of salad, but "
                    "I will be an hour late because the kids have swimming until two and then they always want "
                    "chips. If the rain holds off we could eat in the garden; otherwise the kitchen is fine, we "
                    "have squeezed twelve people in there before and nobody complained much. Tell Rosa the gate "
                    "sticks, she has to lift it a little before she pushes. Oh, and we found the blue dish you "
                    "left at ours at Easter, I will bring that too.")
            band = manual_reading(text)
            wd.switch(dh)
            got = wait_for("the mirrored reading", lambda: (lambda m: m[-1] if m else None)(
                wd.js("return window.__mirrored;")))
            assert got["text"] == text and got["source"] == "Pasted text", got
            assert words[got["result"]["band"]] == band, (got["result"]["band"], band)
            wait_for("the dialet showing the reading", lambda: dialet_shows() == [band, "Pasted text"])

        def dialet_mirrors_then_main():
            try:
                dialet_mirrors()
            finally:
                wd.switch(main_handle)  # the later steps talk to main
        check("the floating view mirrors the manual reading", dialet_mirrors_then_main)

        def navigation():
            # The policy decision and the command travel in order from the page, so
            # once the command is answered the navigation has been decided.
            for how in ("location.href = arguments[0];", "window.open(arguments[0]);"):
                r = wd.js_async(
                    "const done = arguments[1]; window.__kept = 'no reload';" + how +
                    "window.__ORVELLA_INTERNALS__.invoke('lm_cancel', {}).then(() => done('answered'),"
                    " e => done('rejected ' + e));", foreign.url("/away"))
                assert r == "answered", r
                assert wd.js("return location.href") == "orvella://localhost/index.html"
                assert wd.js("return window.__kept") == "no reload"
            assert foreign.hits == [], foreign.hits
        check("navigation to another origin is refused", navigation)

        def quit():
            tray.click("Quit Orvella")
            expect_exit_0(exit_file)
        check("Quit Orvella exits 0", quit)
    except Exception as e:
        check.setup_failed(e)
    finally:
        stop_all(wd, procs)
        shutil.rmtree(work, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
