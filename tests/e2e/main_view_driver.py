#!/usr/bin/python3
"""The main view inside the real program: the header at 880 and 640 px with the model
on, file drops by a real XDND drag (XTest moves the pointer), a front text sent to a
window whose page is still loading, a floating window that opens on the main view's
reading, and Ctrl+W and Ctrl+Q (XTest keys). Prints "N passed, M failed".

usage: main_view_driver.py BINARY DATA_HOME FILES_DIR ARTIFACTS_DIR"""
import base64
import ctypes
import os
import subprocess
import sys
import time

import shell_driver as sd

HERE = sd.HERE
wait_for = sd.wait_for

# Where each header control is (the same check the page suite runs in Chromium).
HEADER_REPORT = """
const bar = document.querySelector('.topbar');
const b = bar.getBoundingClientRect();
const hidden = [], cut = [], rows = new Set();
for (const c of bar.querySelectorAll('button')) {
  const r = c.getBoundingClientRect();
  const inside = r.left >= Math.max(b.left, 0) - 0.5 && r.right <= Math.min(b.right, innerWidth) + 0.5 &&
    r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  if (!inside || !(hit === c || c.contains(hit))) hidden.push(c.textContent);
  if (c.scrollWidth > c.clientWidth + 0.5) cut.push(c.textContent);
  rows.add(Math.round((r.top + r.bottom) / 8));
}
return {width: innerWidth, fit: bar.dataset.fit, hidden, cut, rows: rows.size,
        overflows: bar.scrollWidth > bar.clientWidth, chip: document.querySelector('.chip').textContent};
"""


class XTest:
    """The pointer, moved and pressed as a user would (XTest)."""

    def __init__(self, x11):
        t = ctypes.CDLL("libXtst.so.6")
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.t, self.x11 = t, x11

    def move(self, x, y):
        self.t.XTestFakeMotionEvent(self.x11.dpy, -1, int(x), int(y), 0)
        self.x11.x.XFlush(self.x11.dpy)

    def button(self, press):
        self.t.XTestFakeButtonEvent(self.x11.dpy, 1, 1 if press else 0, 0)
        self.x11.x.XFlush(self.x11.dpy)

    def keys(self, *names):
        """Presses the keys in order (e.g. "Control_L", "w"), then releases them."""
        x = self.x11.x
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        codes = [x.XKeysymToKeycode(self.x11.dpy, x.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            self.t.XTestFakeKeyEvent(self.x11.dpy, c, 1, 0)
        for c in reversed(codes):
            self.t.XTestFakeKeyEvent(self.x11.dpy, c, 0, 0)
        x.XFlush(self.x11.dpy)

    def focus(self, xid):
        """Gives a top-level window the keyboard, with the pointer over it (there is no
        window manager to do it)."""
        x = self.x11.x
        a = sd.XWindowAttributes()
        assert x.XGetWindowAttributes(self.x11.dpy, xid, ctypes.byref(a))
        self.move(a.x + a.width // 2, a.y + a.height // 2)
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XSetInputFocus(self.x11.dpy, xid, 2, 0)  # RevertToParent, CurrentTime
        x.XFlush(self.x11.dpy)
        time.sleep(0.3)  # lets the window take the focus event before the keys

    def drag(self, start, end, steps=24):
        # The pauses only let the two programs trade their XDND messages; nothing is timed.
        self.move(*start)
        time.sleep(0.2)
        self.button(True)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i / steps, start[1] + (end[1] - start[1]) * i / steps)
            time.sleep(0.05)
        for d in (1, 2, 3, 2):  # a few moves over the target: it answers each with its status
            self.move(end[0] + d, end[1])
            time.sleep(0.1)
        self.button(False)


def popups(x11):
    """Viewable override-redirect top-level windows (tooltips, menus): {xid: (x, y, w, h)}."""
    x = x11.x
    x.XSync(x11.dpy, 0)
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    out = {}
    if x.XQueryTree(x11.dpy, x11.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                    ctypes.byref(n)):
        for i in range(n.value):
            a = sd.XWindowAttributes()
            if (x.XGetWindowAttributes(x11.dpy, children[i], ctypes.byref(a)) and a.override_redirect
                    and a.map_state == x11.IS_VIEWABLE and a.width > 1 and a.height > 1):
                out[children[i]] = (a.x, a.y, a.width, a.height)
        if children:
            x.XFree(children)
    return out


def screen(rect):
    """What the screen shows in RECT (x, y, w, h), read from the root window: what a user
    sees, not what the page would draw."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    Gdk.init([])
    return Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), *rect)


def save_window(x11, label, path):
    a = sd.XWindowAttributes()
    assert x11.x.XGetWindowAttributes(x11.dpy, x11.windows()[label][0], ctypes.byref(a))
    screen((a.x, a.y, a.width, a.height)).savev(path, "png", [], [])


def screen_colours(rect):
    """How many colours the screen shows in RECT (x, y, w, h)."""
    pb = screen(rect)
    w, h = rect[2], rect[3]
    data, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    return len({bytes(data[r * stride + c * n:r * stride + c * n + 3]) for r in range(h) for c in range(w)})


def origin(x11, xid):
    """A top-level window's position on the screen (no window manager: its parent is the root)."""
    a = sd.XWindowAttributes()
    assert x11.x.XGetWindowAttributes(x11.dpy, xid, ctypes.byref(a))
    return a.x, a.y


def main():
    binary, data_home, files, artifacts = sys.argv[1:5]
    os.makedirs(files, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    check = sd.Checks()
    procs = []
    x11 = sd.X11()
    xtest = XTest(x11)
    if not sd.start_watcher(procs):
        return check.give_up("no StatusNotifier watcher")
    exit_file = os.path.join(files, "exit")
    wd = None
    tray = sd.Tray()
    foreign = sd.Foreign()
    try:
        wd = sd.start_webdriver(procs, binary, exit_file, XDG_DATA_HOME=data_home)
        sd.start_program(wd)
        main_handle = wd.s("GET", "/window")
        wait_for("the tray icon", tray.item)
        tray.click("Open Orvella")
        wait_for("main on screen", lambda: x11.viewable("main"))

        def header():
            wait_for("the model chip", lambda: wd.js(HEADER_REPORT)["chip"] == "On-device \u00b7 model")
            for w, h in ((880, 680), (640, 480)):
                wd.s("POST", "/window/rect", {"width": w, "height": h})
                # The page lays its header out again on the resize event, which can come a
                # frame after the new width: judge the settled layout.
                settled = lambda r: r["width"] == w and r["hidden"] == [] and r["cut"] == [] and not r["overflows"]
                try:
                    r = wait_for("the header laid out at %d px" % w, lambda: (lambda r: r if settled(r) else None)(
                        wd.js(HEADER_REPORT)))
                except Exception:
                    r = wd.js(HEADER_REPORT)
                save_window(x11, "main", os.path.join(artifacts, "app-main-%d.png" % w))
                assert r["hidden"] == [] and r["cut"] == [] and not r["overflows"], (w, r)
                if w == 880:
                    assert r["rows"] == 1, r
            wd.s("POST", "/window/rect", {"width": 880, "height": 680})
            wait_for("880 px again", lambda: wd.js("return innerWidth") == 880)
        check("every header control is in view at 880 and 640 px with the model on", header)

        def tooltip_leaves_nothing():
            # The model chip's tooltip, hidden once by moving the pointer away and once
            # by a click that opens the Model dialog over a dimmed page: where it was, the
            # page must be drawn again (on an X screen without a compositing manager, as
            # here, what a window uncovers is the program's to draw).
            mx, my = origin(x11, x11.windows()["main"][0])
            cx, cy = wd.js("const r = document.querySelector('.chip').getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];")
            for how in ("away", "click"):
                before = popups(x11)
                xtest.move(mx + cx, my + cy)
                xtest.move(mx + cx + 1, my + cy)
                tips = wait_for("the chip's tooltip", lambda: {w: r for w, r in popups(x11).items() if w not in before})
                rect = list(tips.values())[0]
                if how == "away":
                    xtest.move(mx + 600, my + 500)
                else:
                    xtest.button(True)
                    xtest.button(False)
                    wait_for("the Model dialog", lambda: wd.js("return !!document.querySelector('.model-dialog')"))
                wait_for("the tooltip hidden", lambda: not any(w in popups(x11) for w in tips))
                try:
                    # The page under it has text: many colours, not one blank box.
                    wait_for("the page drawn where the tooltip was", lambda: screen_colours(rect) > 8)
                finally:
                    save_window(x11, "main", os.path.join(artifacts, "app-tooltip-gone-%s.png" % how))
            wd.js("[...document.querySelectorAll('.model-dialog button')].find(b => b.textContent === 'Close').click()")
            wait_for("the Model dialog closed", lambda: not wd.js("return !!document.querySelector('.model-dialog')"))
        check("a tooltip, hidden as the pointer leaves or by a click that opens a dialog, leaves no blank box",
              tooltip_leaves_nothing)

        def early_front_text():
            # The floating window is made and, at once, before its page has loaded, sent
            # a front text: its view must read it once it listens.
            assert "dialet" not in x11.windows()
            r = wd.js_async(
                "const done = arguments[1], I = window.__ORVELLA_INTERNALS__;"
                "I.invoke('toggle_dialet', {}).then(() => I.emitTo('dialet', 'front-text', arguments[0]))"
                ".then(() => done('sent'), e => done(String(e)));",
                {"pid": 7, "bundle": "org.gnome.TextEditor", "kind": "window", "app": "Early Notes",
                 "window": "notes.txt", "text": "We packed the car at six and were on the road before the "
                 "rain came in over the hills, singing badly the whole way."})
            assert r == "sent", r
            try:
                wait_for("the dialet page", lambda: sd.dialet_handle(wd))
                wait_for("the dialet showing the early front text", lambda: wd.js(
                    "const m = document.querySelector('.dialet .mini'); return m && m.textContent;") == "Early Notes")
            finally:
                wd.switch(main_handle)
            # Out of the way of the drops (it floats above main).
            tray.click("Show/Hide Floating Dialet")
            wait_for("dialet hidden", lambda: not x11.viewable("dialet"))
        check("a front text sent as a window's page loads is read", early_front_text)

        # Drops: each file dragged from another program onto the main view.
        texts = {
            "NOTES.MD": "We walked up the cliff path because the ferry was full, and the gorse smelled of "
                        "coconut all the way to the lighthouse.",
            "MAIL.EML": "Thanks for the invite. I can bring the folding chairs, but I will be an hour late "
                        "because the kids have swimming until two.",
        }
        paths = {}
        for name, body in texts.items():
            paths[name] = os.path.join(files, name)
            with open(paths[name], "w") as f:
                f.write(body)
        paths["photo.png"] = os.path.join(files, "photo.png")
        with open(paths["photo.png"], "wb") as f:  # a real 1x1 PNG
            f.write(base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIA"
                                     "X8jx0gAAAABJRU5ErkJggg=="))
        paths["big.txt"] = os.path.join(files, "big.txt")
        with open(paths["big.txt"], "w") as f:
            f.write(("A line of ordinary words that someone might well have written. " * 70000)[:4 * 1024 * 1024 + 1])
        paths["empty.txt"] = os.path.join(files, "empty.txt")
        open(paths["empty.txt"], "w").close()
        paths["binary.txt"] = os.path.join(files, "binary.txt")
        with open(paths["binary.txt"], "wb") as f:
            f.write(bytes((i * 2654435761 >> 13) & 0xFF for i in range(8192)))

        wd.js("window.__drops = [];"
              "window.__ORVELLA_INTERNALS__.listen('file-drop', p => window.__drops.push(p));")

        def drag(*uris):
            """Drags URIS onto main's text area; returns what the page was handed."""
            before = wd.js("return window.__drops.length")
            mx, my = origin(x11, x11.windows()["main"][0])
            src = subprocess.Popen([sys.executable, os.path.join(HERE, "drag_source.py"), "1000", "800"] + list(uris),
                                   stdout=subprocess.PIPE, text=True)
            try:
                line = src.stdout.readline().split()
                assert line and line[0] == "ready", line
                main_attrs = x11.windows()["main"]
                assert main_attrs[1], "main is not on screen"
                xtest.drag((int(line[1]), int(line[2])), (mx + 560, my + 420))
                assert src.stdout.readline().strip() == "end", "the drag did not end in a drop"
            finally:
                src.wait(sd.WAIT)
            got = wait_for("the drop in the page", lambda: (lambda d: d[before] if len(d) > before else None)(
                wd.js("return window.__drops")))
            # Once the page's own handler has had its turn: its work on the drop is promise
            # callbacks, and what it sets is drawn by the next frame.
            return got, wd.js_async("const done = arguments[0];"
                                    "setTimeout(() => requestAnimationFrame(() => setTimeout(() => done({"
                                    " mode: document.querySelector('.seg .on').textContent,"
                                    " source: document.querySelector('.doc-head .source').textContent,"
                                    " said: document.querySelector('.doc [role=alert]')?.textContent ?? null}), 0)),"
                                    " 0);")

        def nothing_read():
            uri = lambda n: "file://" + paths[n]  # noqa: E731
            got, state = drag(uri("photo.png"))
            assert [f["name"] for f in got["files"]] == ["photo.png"] and got["files"][0]["type"] == "image/png", got
            assert got["text"] is None, got
            assert state == {"mode": "Live window", "source": "No source yet", "said": "photo.png is not a text file"}, \
                state
            for name, says in (("big.txt", "big.txt is larger than 4 MB"), ("empty.txt", "empty.txt is empty"),
                               ("binary.txt", "binary.txt is not a text file")):
                got, state = drag(uri(name))
                assert [(f["name"], f["size"]) for f in got["files"]] == [(name, os.path.getsize(paths[name]))], got
                if name == "big.txt":
                    assert got["files"][0]["content"] is None, got
                assert state == {"mode": "Live window", "source": "No source yet", "said": says}, state
                save_window(x11, "main", os.path.join(artifacts, "app-drop-refused-%s.png" % name.split(".")[0]))
            got, state = drag(foreign.url("/notes.txt"))  # not a local file: never read
            assert got == {"files": [], "text": None}, got
            assert state == {"mode": "Live window", "source": "No source yet", "said": None}, state
            assert foreign.hits == [], foreign.hits
        check("an image, a file beyond the bound, an empty file and random bytes are not read, and the page says"
              " why; a web address is not read", nothing_read)

        def text_files():
            for name in ("NOTES.MD", "MAIL.EML"):
                got, state = drag("file://" + paths[name])
                assert got["files"][0]["name"] == name and got["files"][0]["content"], got
                shown = wait_for("the reading of " + name, lambda: (lambda v: v if v[0] == name else None)(wd.js(
                    "return [document.querySelector('.doc-head .source').textContent,"
                    " document.querySelector('.doc-text').textContent];")))
                assert shown[1] == texts[name], shown
                assert wd.js("return document.querySelector('.seg .on').textContent") == "Paste / drop"
            assert wd.js("return location.href") == "orvella://localhost/index.html"
        check("dropped .MD and .EML files are read and scored under their names", text_files)

        def dialet_opens_on_the_reading():
            # The floating window made earlier is shown, then closed by Ctrl+W (not hidden).
            tray.click("Show/Hide Floating Dialet")
            wait_for("dialet shown", lambda: x11.viewable("dialet"))
            # Gone, not hidden: its page too. The keys go to the window that has the
            # focus: a few tries, for a window just mapped that has not taken it yet.
            gone = lambda: len(wd.handles()) == 1 and not any(  # noqa: E731
                w[2] == 260 and w[3] == 150 for w in x11.windows().values())
            for attempt in range(3):
                xtest.focus(x11.windows()["dialet"][0])
                xtest.keys("Control_L", "w")
                try:
                    wait_for("dialet closed by Ctrl+W", gone, timeout=5)
                    break
                except Exception:
                    if attempt == 2:
                        raise
            wd.switch(main_handle)
            band = wd.js("return document.querySelector('.side .band').textContent")
            assert band in ("Low", "Mixed", "High"), band
            assert wd.js("return document.querySelector('.doc-head .source').textContent") == "MAIL.EML"
            low = wd.js("return document.querySelector('.side .conf').classList.contains('conf-low')")
            # Made again: it shows the main view's (dropped, manual) reading at once.
            tray.click("Show/Hide Floating Dialet")
            wait_for("dialet shown again", lambda: x11.viewable("dialet"))
            try:
                wait_for("the dialet page", lambda: sd.dialet_handle(wd))
                shown = wait_for("the dialet showing the main view's reading", lambda: (lambda v: v if v[0] != "Waiting"
                                 else None)(wd.js("return [document.querySelector('.dialet .band-word').textContent,"
                                                  " document.querySelector('.dialet .mini').textContent];")))
                assert shown == [band, "Low confidence" if low else "MAIL.EML"], (shown, band)
                save_window(x11, "dialet", os.path.join(artifacts, "app-dialet-opened.png"))
            finally:
                wd.switch(main_handle)
        check("Ctrl+W closes the floating window; made again, it shows the main view's reading at once",
              dialet_opens_on_the_reading)

        def ctrl_w_hides_main_ctrl_q_quits():
            xtest.focus(x11.windows()["main"][0])
            xtest.keys("Control_L", "w")
            wait_for("main hidden by Ctrl+W", lambda: not x11.viewable("main"))
            assert "main" in x11.windows()  # hidden, as its close button does: the tray shows it again
            tray.click("Open Orvella")
            wait_for("main shown again", lambda: x11.viewable("main"))
            xtest.focus(x11.windows()["main"][0])
            xtest.keys("Control_L", "q")
            sd.expect_exit_0(exit_file)
        check("Ctrl+W hides the main window (the tray shows it again); Ctrl+Q quits with status 0",
              ctrl_w_hides_main_ctrl_q_quits)
    except Exception as e:
        check.setup_failed(e)
    finally:
        sd.stop_all(wd, procs)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
