#!/usr/bin/python3
"""The program as a user installs it: `cmake --install` of the build `make run` makes
into a temporary prefix, the desktop entry, metainfo and icons checked, the installed
program started from the prefix (directly and through its desktop entry) under Xvfb
with a tray host and the accessibility bus, reading a GTK window in front; then the
uninstall, a staged install and the test build's refusal. Prints "N passed, M failed".

usage: install_driver.py RUN_BUILD TEST_BUILD WORK SOURCE_TOP"""
import configparser
import ctypes
import os
import re
import struct
import subprocess
import sys
import zlib

from capture_driver import THREE, FrontWindow, check_reader_helper, processes, set_accessibility
from shell_driver import (HERE, WAIT, Checks, Tray, X11, XEvent, XWindowAttributes, recording_run, start_watcher,
                          wait_for)

APP_ID = "com.brannick.orvella"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
BANDS = ("Low", "Mixed", "High")


def installed_files(prefix):
    out = set()
    for root, _, files in os.walk(prefix):
        out.update(os.path.relpath(os.path.join(root, f), prefix) for f in files)
    return out


def llama_libs(run_build):
    """llama.cpp's libraries and ggml's CPU variants, as the program's install takes them
    into its own library folder (none of them the AMX variant)."""
    lib = os.path.join(cmake_cache(run_build, "ORVELLA_LLAMA_PREFIX_USED"), "lib")
    names = {f for f in os.listdir(lib) if re.match(r"lib(llama|ggml[-a-z0-9_]*)\.so(\.[0-9.]+)?$", f)}
    assert "libggml-cpu-x64.so" in names and "libggml-cpu-haswell.so" in names, sorted(names)
    assert not any("sapphirerapids" in f for f in names), sorted(names)
    return {"%s/orvella/%s" % (cmake_cache(run_build, "CMAKE_INSTALL_LIBDIR"), f) for f in names}


def expected_files(run_build):
    icons = {"share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES}
    return icons | llama_libs(run_build) | {
        "bin/orvella", "bin/orvella-reader", "share/applications/%s.desktop" % APP_ID,
        "share/metainfo/%s.metainfo.xml" % APP_ID, "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def png_pixels(path):
    """(width, height, RGBA rows with their filter bytes) of an 8-bit RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, size = 8, b"", None
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "%s is not 8-bit RGBA" % path
            size = (w, h)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    return size[0], size[1], zlib.decompress(idat)


def cmake_cache(build, key):
    for line in open(os.path.join(build, "CMakeCache.txt")):
        if line.startswith(key + ":"):
            return line.split("=", 1)[1].strip()
    raise AssertionError("%s not in %s's cache" % (key, build))


# --------------------------------------------------------------------------- X11: class hints, icons, startup messages

class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]


class Windows:
    """Top-level windows of a client, found by title anywhere in the tree (a window
    manager puts them inside its frames)."""

    def __init__(self):
        self.x11 = X11()
        x = self.x11.x
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]

    def viewable(self, w):
        attrs = XWindowAttributes()
        return bool(self.x11.x.XGetWindowAttributes(self.x11.dpy, w, ctypes.byref(attrs))) and \
            attrs.map_state == X11.IS_VIEWABLE

    def titled(self, title):
        x, dpy = self.x11.x, self.x11.dpy
        x.XSync(dpy, 0)
        found, todo = [], [self.x11.root]
        while todo:
            w = todo.pop()
            name = ctypes.c_char_p()
            if x.XFetchName(dpy, w, ctypes.byref(name)) and name.value:
                if name.value.decode(errors="replace") == title:
                    found.append(w)
                x.XFree(name)
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if x.XQueryTree(dpy, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                            ctypes.byref(n)):
                todo.extend(children[i] for i in range(n.value))
                if children:
                    x.XFree(children)
        return found

    def wm_class(self, w):
        hint = XClassHint()
        assert self.x11.x.XGetClassHint(self.x11.dpy, w, ctypes.byref(hint)), "no WM_CLASS"
        return hint.res_name.decode(), hint.res_class.decode()

    def prop(self, w, name):
        """A property's items: C longs for format 32, else bytes; None when absent."""
        x, dpy = self.x11.x, self.x11.dpy
        atom = x.XInternAtom(dpy, name, 0)
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, left, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x.XGetWindowProperty(dpy, w, atom, 0, 1 << 24, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                ctypes.byref(n), ctypes.byref(left), ctypes.byref(data)) != 0 or not data:
            return None
        if fmt.value == 32:
            longs = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
            out = [longs[i] for i in range(n.value)]
        else:
            out = ctypes.string_at(data, n.value * fmt.value // 8)
        x.XFree(data)
        return out

    def icon_sizes(self, w):
        """The sizes in the window's _NET_WM_ICON."""
        values = self.prop(w, b"_NET_WM_ICON") or []
        sizes, at = [], 0
        while at + 2 <= len(values):
            w_, h_ = values[at], values[at + 1]
            sizes.append((w_, h_))
            at += 2 + w_ * h_
        return sizes


class StartupMessages:
    """Startup-notification messages broadcast on the root window (what a launcher
    listens to for its busy pointer), as text."""
    PROPERTY_CHANGE_MASK = 1 << 22
    CLIENT_MESSAGE = 33

    def __init__(self):
        self.x11 = X11()
        x = self.x11.x
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XSelectInput(self.x11.dpy, self.x11.root, self.PROPERTY_CHANGE_MASK)
        x.XFlush(self.x11.dpy)
        self.begin = x.XInternAtom(self.x11.dpy, b"_NET_STARTUP_INFO_BEGIN", 0)
        self.more = x.XInternAtom(self.x11.dpy, b"_NET_STARTUP_INFO", 0)
        self.partial, self.done = {}, []

    def messages(self):
        x, dpy = self.x11.x, self.x11.dpy
        while x.XPending(dpy):
            ev = XEvent()
            x.XNextEvent(dpy, ctypes.byref(ev))
            c = ev.xclient
            if c.type != self.CLIENT_MESSAGE or c.message_type not in (self.begin, self.more):
                continue
            chunk = ctypes.string_at(ctypes.addressof(c.l), 20)
            text = (b"" if c.message_type == self.begin else self.partial.get(c.window, b"")) + chunk
            if b"\0" in text:
                self.done.append(text.split(b"\0", 1)[0].decode(errors="replace"))
                self.partial.pop(c.window, None)
            else:
                self.partial[c.window] = text
        return self.done


# --------------------------------------------------------------------------- the checks

def main():
    run_build, test_build, work, top = sys.argv[1:5]
    check = Checks()
    prefix = os.path.join(work, "prefix")
    data_home = os.path.join(work, "data")
    entry = os.path.join(prefix, "share/applications/%s.desktop" % APP_ID)
    metainfo = os.path.join(prefix, "share/metainfo/%s.metainfo.xml" % APP_ID)
    installed_bin = os.path.join(prefix, "bin/orvella")
    procs = []

    def quiet_build():
        said = open(os.path.join(work, "make-build.out")).read()
        assert said == "", "make build said: %r" % said[-2000:]
    check("make build with nothing changed prints nothing", quiet_build)

    def install():
        # A folder that was there before (empty, as /usr/local/bin often is) stays after
        # the uninstall; the folders the install makes go with it.
        os.makedirs(os.path.join(prefix, "bin"))
        r = run(["cmake", "--install", run_build, "--prefix", prefix])
        assert r.returncode == 0, r.stdout + r.stderr
        got = installed_files(prefix)
        assert got == expected_files(run_build), "missing %r, extra %r" % (sorted(expected_files(run_build) - got),
                                                                 sorted(got - expected_files(run_build)))
        for f in ("bin/orvella", "bin/orvella-reader"):
            assert os.access(os.path.join(prefix, f), os.X_OK), f
    check("installs the program, its reader's helper beside it, llama.cpp's libraries in a folder of its own, the"
          " desktop entry, the metainfo and the icons, and nothing else", install)

    def validators():
        for cmd in (["desktop-file-validate", entry], ["appstreamcli", "validate", "--no-net", metainfo]):
            r = run(cmd)
            assert r.returncode == 0 and "error" not in (r.stdout + r.stderr).lower(), \
                "%s: %s" % (cmd[0], r.stdout + r.stderr)
    check("desktop-file-validate and appstreamcli validate --no-net pass", validators)

    def entry_and_release():
        d = configparser.ConfigParser(interpolation=None, strict=True)
        d.optionxform = str
        d.read(entry)
        e = d["Desktop Entry"]
        # The installed program by its full path: the entry works without the prefix's
        # bin on PATH (and TryExec does not hide it there).
        assert e["Exec"] == installed_bin and e["TryExec"] == installed_bin, (e["Exec"], e["TryExec"])
        assert e["Icon"] == APP_ID and e["StartupWMClass"] == APP_ID, dict(e)
        assert e["Name"] == "Orvella" and e["Comment"] and e["GenericName"], dict(e)
        version = cmake_cache(run_build, "ORVELLA_VERSION")
        releases = re.findall(r'<release version="([^"]+)" date="(\d{4}-\d\d-\d\d)"', open(metainfo).read())
        assert [v for v, _ in releases] == [version], (releases, version)
        assert "<launchable type=\"desktop-id\">%s.desktop</launchable>" % APP_ID in open(metainfo).read()
    check("the entry starts the installed program by its path, with the application's icon and window class;"
          " the metainfo's release is the program's version", entry_and_release)

    def icons():
        page_icon = png_pixels(os.path.join(top, "ui/public/orvella-icon.png"))
        for s in ICON_SIZES:
            w, h, _ = pixels = png_pixels(os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID)))
            assert (w, h) == (s, s), (s, w, h)
            if s == 128:
                assert pixels == page_icon, "the 128-pixel icon is not the page's icon"
        svg = open(os.path.join(prefix, "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID)).read()
        assert svg.startswith("<svg") and 'viewBox="0 0 128 128"' in svg, svg[:200]
    check("the icon at every size is the page's product icon (the same pixels at 128), and scalable", icons)

    # ----------------------------------------------------------------------- started from the prefix
    set_accessibility(True)
    if not start_watcher(procs):
        check.setup_failed(AssertionError("no StatusNotifier watcher"))
        return check.summary()
    tray = Tray()
    windows = []
    run_work, _, _, files, env = recording_run(installed_bin, data_home, "orv-e2e-install-")
    # Where a desktop finds what the install put under the prefix (the icon theme).
    env["XDG_DATA_DIRS"] = os.path.join(prefix, "share") + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
    launcher = StartupMessages()

    def reads_the_front_window():
        env["DESKTOP_STARTUP_ID"] = "orv-install-test_TIME0"
        procs.append(subprocess.Popen([os.path.join(HERE, "run-recording-pid")], env=env))
        wait_for("the tray icon", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
        assert str(tray.prop("XAyatanaLabel")) == "\u2013", tray.prop("XAyatanaLabel")
        w = FrontWindow("Install test", THREE)
        windows.append(w)
        wait_for("a band in the tray", lambda: str(tray.prop("XAyatanaLabel")) in BANDS)
        check_reader_helper(installed_bin)
    check("the installed program starts in the tray, reads a GTK window in front through its helper and shows"
          " the band", reads_the_front_window)

    def launcher_told():
        # "remove" with the id, which may be quoted.
        said = re.compile(r'remove: (.* )?ID="?orv-install-test_TIME0"?( |$)')
        wait_for("the launcher told the start is over", lambda: any(said.match(m) for m in launcher.messages()))
    check("started with a launcher's startup id, it ends the launcher's busy state while it sits in the tray",
          launcher_told)

    def window_identity():
        x = Windows()
        tray.click("Open Orvella")
        main = wait_for("the main window", lambda: [w for w in x.titled("Orvella") if x.viewable(w)])[0]
        assert x.wm_class(main) == (APP_ID, APP_ID), x.wm_class(main)
        sizes = wait_for("the window's icon", lambda: x.icon_sizes(main))
        # The theme's icons (several sizes), not the 32-pixel stand-in the program carries.
        assert len(sizes) > 1 and (32, 32) in sizes, sizes
        # What a session manager would restart it with: the executable, not the id.
        leader = x.prop(main, b"WM_CLIENT_LEADER")[0]
        assert x.prop(leader, b"WM_COMMAND") == installed_bin.encode() + b"\0", x.prop(leader, b"WM_COMMAND")
    check("its windows' WM_CLASS is the application id (the entry's StartupWMClass), their icon the installed one"
          " and their restart command the installed program", window_identity)

    def quits_with_0():
        for w in windows:
            w.close()
        tray.click("Quit Orvella")
        code = wait_for("the program's exit", lambda: open(files["exit"]).read().strip())
        assert code == "0", "exit status %s; %s" % (code, open(files["log"]).read()[-2000:])
    check("Quit Orvella ends it with status 0", quits_with_0)

    def from_the_entry():
        before = {p for p, (_, e) in processes().items() if e == installed_bin}
        # The prefix's bin is not on PATH, as for PREFIX=~/.local on many systems.
        assert os.path.join(prefix, "bin") not in os.environ["PATH"].split(":")
        launch_env = dict(env, TMPDIR=env["ORV_E2E_TMP"], XDG_RUNTIME_DIR=env["ORV_E2E_RUNTIME"])
        launch_env.pop("DESKTOP_STARTUP_ID", None)
        # The program keeps whatever gio's output was: not a pipe we would wait on.
        r = subprocess.run(["gio", "launch", entry], env=launch_env, timeout=WAIT, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert r.returncode == 0, "gio launch ended with %d" % r.returncode
        started = wait_for("the program started from its entry", lambda: {
            p for p, (_, e) in processes().items() if e == installed_bin} - before)
        wait_for("its tray icon", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
        tray.click("Quit Orvella")
        wait_for("its end", lambda: not any(os.path.exists("/proc/%d" % p) and
                                            open("/proc/%d/stat" % p).read().split(")")[1].split()[0] != "Z"
                                            for p in started))
    check("gio launch of the installed entry starts the installed program, its bin not on PATH", from_the_entry)

    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
    subprocess.run(["rm", "-rf", run_work])

    # ----------------------------------------------------------------------- uninstall, staged, test build
    def uninstall():
        # The manifest lists what the install wrote; `make uninstall` removes exactly that.
        r = run(["make", "-s", "-C", top, "uninstall", "BUILD=" + run_build])
        assert r.returncode == 0, r.stdout + r.stderr
        assert installed_files(prefix) == set(), sorted(installed_files(prefix))
        left = sorted(os.path.relpath(os.path.join(d, n), prefix) for d, ds, _ in os.walk(prefix) for n in ds)
        assert left == ["bin"], "folders left: %r" % left
    check("make uninstall removes every file the install wrote and the folders it made, not one that was there",
          uninstall)

    def staged():
        stage = os.path.join(work, "stage")
        os.mkdir(stage)
        target = "/opt/orvella-staged-%d" % os.getpid()
        # Everything but the stage (and the build's manifest) read-only: a write
        # anywhere else fails the install.
        script = ('mount --make-rprivate / && mount --bind "$1" "$1" && mount --bind "$2" "$2" && '
                  'mount -o remount,bind,ro / && DESTDIR="$1" cmake --install "$2" --prefix "$3"')
        r = run(["unshare", "-m", "bash", "-c", script, "bash", stage, run_build, target])
        assert r.returncode == 0, r.stdout + r.stderr
        assert not os.path.exists(target), target + " was written"
        assert installed_files(stage + target) == expected_files(run_build), sorted(installed_files(stage))
        assert installed_files(stage) == {os.path.relpath(stage + target, stage) + "/" + f
                                          for f in expected_files(run_build)}
        # Uninstalled only under the same DESTDIR: the live paths are never touched.
        refused = run(["make", "-s", "-C", top, "uninstall", "BUILD=" + run_build])
        assert refused.returncode != 0 and "DESTDIR" in refused.stderr, refused.stdout + refused.stderr
        assert installed_files(stage + target) == expected_files(run_build)
        r = run(["make", "-s", "-C", top, "uninstall", "BUILD=" + run_build, "DESTDIR=" + stage])
        assert r.returncode == 0 and installed_files(stage) == set(), r.stdout + r.stderr
        assert os.listdir(stage) == [], os.listdir(stage)
    check("a staged install (DESTDIR) writes nothing outside its folder and uninstalls under the same DESTDIR",
          staged)

    def test_build_refused():
        other = os.path.join(work, "test-build-prefix")
        r = run(["cmake", "--install", test_build, "--prefix", other])
        assert r.returncode != 0 and "test build" in r.stdout + r.stderr, r.stdout + r.stderr
        assert not os.path.exists(other) or installed_files(other) == set(), sorted(installed_files(other))
    check("the test build refuses to install", test_build_refused)

    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
