#!/usr/bin/python3
"""Moving the floating window by its body, under a window manager (openbox), with the
pointer and keys of XTest: a quick click (press and release at once, as `xdotool click`
or a touchpad tap) leaves the window where it was and Ctrl+W then closes it; a drag
moves it; a release that reaches the program before the window manager has taken the
pointer (the window manager held still meanwhile) leaves nothing moving either.
Prints "N passed, M failed".

usage: dialet_drag_driver.py BINARY DATA_HOME FILES_DIR ARTIFACTS_DIR"""
import ctypes
import os
import signal
import subprocess
import sys
import time

import shell_driver as sd
from main_view_driver import XTest, screen

wait_for = sd.wait_for

SUBSTRUCTURE_NOTIFY = 1 << 19
CLIENT_MESSAGE = 33
MOVE, CANCEL = 8, 11  # _NET_WM_MOVERESIZE actions

# A point of the floating view that moves the window (the element there carries the
# drag-region marker), the nearest to the middle; and the mouse events the page gets.
REGION_POINT = """
let best = null;
for (let y = 2; y < innerHeight; y += 3)
  for (let x = 2; x < innerWidth; x += 3) {
    const e = document.elementFromPoint(x, y);
    if (!e || !e.hasAttribute('data-orvella-drag-region')) continue;
    const d = Math.hypot(x - innerWidth / 2, y - innerHeight / 2);
    if (!best || d < best[2]) best = [x, y, d];
  }
window.__mouse = [];
if (!window.__watching) {
  window.__watching = true;
  for (const t of ['mousedown', 'mouseup']) addEventListener(t, () => window.__mouse.push(t), true);
}
return best && best.slice(0, 2);
"""


class Desktop:
    """The floating window as a window manager keeps it (inside a frame of its own), and
    the move requests clients send the window manager."""

    def __init__(self, x11):
        self.x11 = x11
        x = x11.x
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(sd.XEvent)]
        # A connection of its own that sees what is sent to the root window.
        self.watch = x.XOpenDisplay(None)
        root = x.XDefaultRootWindow(self.watch)
        x.XSelectInput(self.watch, root, SUBSTRUCTURE_NOTIFY)
        x.XSync(self.watch, 0)
        self.moveresize = x.XInternAtom(self.watch, b"_NET_WM_MOVERESIZE", 0)
        self.requests = []

    def managed(self):
        return bool(self.x11.x.XGetSelectionOwner(self.x11.dpy, self.x11.x.XInternAtom(self.x11.dpy, b"WM_S0", 0)))

    def dialet(self):
        """The floating window's xid when it is on screen, else None."""
        x, dpy = self.x11.x, self.x11.dpy
        x.XSync(dpy, 0)

        def find(w, depth):
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children = ctypes.POINTER(ctypes.c_ulong)()
            n = ctypes.c_uint()
            if not x.XQueryTree(dpy, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                ctypes.byref(n)):
                return None
            found = None
            for i in range(n.value):
                c = children[i]
                name = ctypes.c_char_p()
                titled = x.XFetchName(dpy, c, ctypes.byref(name)) and name.value == b"Orvella"
                if name.value:
                    x.XFree(name)
                a = sd.XWindowAttributes()
                if (titled and x.XGetWindowAttributes(dpy, c, ctypes.byref(a)) and a.class_ != self.x11.INPUT_ONLY
                        and (a.width, a.height) == (260, 150) and a.map_state == self.x11.IS_VIEWABLE):
                    found = c
                elif depth > 1:
                    found = find(c, depth - 1)
                if found:
                    break
            if children:
                x.XFree(children)
            return found
        return find(self.x11.root, 3)

    def origin(self, xid):
        """Where the window's top-left corner is on the screen."""
        ox, oy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        assert self.x11.x.XTranslateCoordinates(self.x11.dpy, xid, self.x11.root, 0, 0, ctypes.byref(ox),
                                                ctypes.byref(oy), ctypes.byref(child))
        return ox.value, oy.value

    def moves(self):
        """The actions of every _NET_WM_MOVERESIZE request sent so far, in order."""
        x = self.x11.x
        ev = sd.XEvent()
        while x.XPending(self.watch):
            x.XNextEvent(self.watch, ctypes.byref(ev))
            if ev.xclient.type == CLIENT_MESSAGE and ev.xclient.message_type == self.moveresize:
                self.requests.append(ev.xclient.l[2])
        return list(self.requests)


def main():
    binary, data_home, files, artifacts = sys.argv[1:5]
    os.makedirs(files, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    check = sd.Checks()
    procs = []
    x11 = sd.X11()
    xtest = XTest(x11)
    desk = Desktop(x11)
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(wm)
    if not sd.start_watcher(procs):
        return check.give_up("no StatusNotifier watcher")
    exit_file = os.path.join(files, "exit")
    wd = None
    tray = sd.Tray()

    def picture(xid, name):
        ox, oy = desk.origin(xid)
        screen((ox, oy, 260, 150)).savev(os.path.join(artifacts, name), "png", [], [])

    def open_dialet():
        """Shows a new floating window; returns its xid and the screen point of its body
        that a press there moves it from."""
        if desk.dialet() is not None:  # left on screen by a check that failed
            tray.click("Show/Hide Floating Dialet")
            wait_for("the floating window hidden", lambda: desk.dialet() is None)
        tray.click("Show/Hide Floating Dialet")
        xid = wait_for("the floating window on screen", desk.dialet)
        wait_for("its page", lambda: sd.dialet_handle(wd))
        wait_for("its view", lambda: wd.js("return !!document.querySelector('.dialet .band-word')"))
        px, py = wd.js(REGION_POINT)
        ox, oy = desk.origin(xid)
        return xid, (ox + px, oy + py)

    def pressed(what):
        """Once the page has had WHAT (mouse events) and the program has answered every
        message the page sent before: its request to move the window among them."""
        wait_for("the page's " + " and ".join(what), lambda: wd.js("return window.__mouse") == what)
        assert "ok" in wd.invoke("lm_status")

    def wander(start, steps=12):
        """The pointer across the screen and back near START, button up."""
        for i in range(steps):
            xtest.move(start[0] + 40 * i - 200, start[1] + 25 * (i % 5) + 120)
            time.sleep(0.05)

    def close_by_ctrl_w(xid):
        xtest.focus(xid)
        xtest.keys("Control_L", "w")
        wait_for("the floating window closed by Ctrl+W", lambda: desk.dialet() is None and len(wd.handles()) == 1,
                 timeout=10)

    try:
        wait_for("the window manager", desk.managed)
        wd = sd.start_webdriver(procs, binary, exit_file, XDG_DATA_HOME=data_home)
        sd.start_program(wd)
        main_handle = wd.s("GET", "/window")
        wait_for("the tray icon", tray.item)

        def quick_click():
            xid, at = open_dialet()
            before = desk.origin(xid)
            xtest.move(*at)
            time.sleep(0.2)  # lets the window see the pointer come in before the press
            xtest.button(True)
            xtest.button(False)
            pressed(["mousedown", "mouseup"])
            time.sleep(0.3)  # lets the window manager take anything it was sent
            wander(at)
            picture(xid, "app-dialet-after-click.png")
            assert desk.origin(xid) == before, (desk.origin(xid), before)
            close_by_ctrl_w(xid)
        check("a quick click on the floating meter's body leaves it where it was, and Ctrl+W then closes it",
              quick_click)
        wd.switch(main_handle)

        def drag():
            xid, at = open_dialet()
            before = desk.origin(xid)
            # Its top-left corner to (700, 500), away from the screen's edges that openbox
            # holds a window at.
            dx, dy = 700 - before[0], 500 - before[1]
            xtest.move(*at)
            time.sleep(0.2)
            xtest.button(True)
            pressed(["mousedown"])
            for i in range(1, 21):
                xtest.move(at[0] + dx * i / 20, at[1] + dy * i / 20)
                time.sleep(0.05)
            xtest.button(False)
            wait_for("the floating window where it was let go", lambda: desk.origin(xid) == (700, 500))
            picture(xid, "app-dialet-dragged.png")
            # Let go: it follows the pointer no more.
            wander((at[0] + dx, at[1] + dy))
            assert desk.origin(xid) == (700, 500), desk.origin(xid)
            close_by_ctrl_w(xid)
        check("a drag by the body moves the floating meter, and it stays where it was let go", drag)
        wd.switch(main_handle)

        def release_first():
            # The page's request comes after the press, while the window manager is held
            # still (SIGSTOP); the release reaches the program before the window manager
            # can take the pointer.
            assert wd.invoke("set_band", {"band": ""}) == {"ok": None}
            wait_for("the tray label cleared", lambda: str(tray.prop("XAyatanaLabel")) == "\u2013")
            xid, at = open_dialet()
            before = desk.origin(xid)
            # On the press the page says so through the tray label, then holds its
            # script thread for a moment: its request to move the window comes after.
            wd.js("addEventListener('mousedown', () => {"
                  " window.__ORVELLA_INTERNALS__.invoke('set_band', {band: 'mixed'});"
                  " const end = performance.now() + 1500; while (performance.now() < end);"
                  "}, {capture: true, once: true});")
            seen = len(desk.moves())
            xtest.move(*at)
            time.sleep(0.2)
            xtest.button(True)
            wait_for("the page's press", lambda: str(tray.prop("XAyatanaLabel")) == "Mixed")
            os.kill(wm.pid, signal.SIGSTOP)
            try:
                wait_for("the request to move the window", lambda: MOVE in desk.moves()[seen:])
                xtest.button(False)
                # The program calls off the move it asked for (GTK does, on that release);
                # should it not, the checks below show what is left.
                try:
                    wait_for("the move called off", lambda: CANCEL in desk.moves()[seen:], timeout=10)
                except AssertionError:
                    pass
            finally:
                os.kill(wm.pid, signal.SIGCONT)
            pressed(["mousedown", "mouseup"])
            time.sleep(0.3)
            wander(at)
            picture(xid, "app-dialet-release-first.png")
            assert desk.origin(xid) == before, (desk.origin(xid), before)
            close_by_ctrl_w(xid)
        check("a release that comes before the window manager takes the pointer leaves the floating meter in place,"
              " and Ctrl+W then closes it", release_first)
    except Exception as e:
        check.setup_failed(e)
    finally:
        sd.stop_all(wd, procs)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
