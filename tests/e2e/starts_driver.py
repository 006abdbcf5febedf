#!/usr/bin/python3
"""Starts and ends of the real program: standard error holds nothing but the
documented line, the tray icon folder of a copy killed with SIGKILL goes at the next
start (and only such folders), the extension port held by another program, and the
opener when no browser can be started. Prints "N passed, M failed".

usage: starts_driver.py BINARY WORK"""
import errno
import os
import signal
import socket
import subprocess
import sys
import time

from shell_driver import (HERE, WAIT, Checks, Tray, WebDriver, X11, free_port, recording_run, start_watcher,
                          stop_all, wait_for)

EXT_PORT = 47613
BUSY_LINE = "Orvella: extension port 47613 busy; extension channel off\n"
# The last file a copy writes into its tray icon folder.
ICON = "hicolor/scalable/status/orv-tray-symbolic.svg"


def runtime_dir(work, name):
    d = os.path.join(work, name)
    os.mkdir(d, 0o700)
    return d


def tray_dirs(runtime):
    return sorted(n for n in os.listdir(runtime) if n.startswith("orvella-"))


def private_bus(procs):
    """A D-Bus session of its own (a desktop session of its own, as far as the
    program can tell); returns its address."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    procs.append(daemon)
    return daemon.stdout.readline().strip()


class Copy:
    """One copy of the program, its standard error in a file."""

    def __init__(self, binary, work, name, runtime, **env):
        self.err_path = os.path.join(work, name + ".stderr")
        self.err = open(self.err_path, "w")
        self.p = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err,
                                  env=dict(os.environ, XDG_DATA_HOME=os.path.join(work, name + "-data"),
                                           XDG_RUNTIME_DIR=runtime, **env))

    def stderr(self):
        self.err.flush()
        return open(self.err_path).read()

    def end(self, sig=signal.SIGTERM):
        if self.p.poll() is None:
            self.p.send_signal(sig)
        try:
            return self.p.wait(WAIT)
        finally:
            self.err.close()


def hold_port():
    """A listener on the bridge's port, as another program would have it; None when
    someone else has it already (then the program cannot have it either)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", EXT_PORT))
        s.listen(1)
        return s
    except OSError as e:
        s.close()
        if e.errno != errno.EADDRINUSE:
            raise
        return None


def main():
    binary, work = sys.argv[1], sys.argv[2]
    check = Checks()
    procs = []
    copies = []
    x11 = X11()

    def without_tray():
        # No StatusNotifier watcher on the bus, one with only an old-style (XEmbed) tray
        # on the screen, or no session bus at all: main is shown at start, closing it quits.
        for name, env, xembed in (
                ("no-watcher", {}, False),
                ("xembed-tray", {}, True),
                ("no-bus", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(work, "no-bus")}, False)):
            old_tray = None
            if xembed:
                old_tray = subprocess.Popen([sys.executable, os.path.join(HERE, "xembed_tray.py")],
                                            stdout=subprocess.PIPE, text=True)
                procs.append(old_tray)
                assert old_tray.stdout.readline().strip() == "tray ready"
            c = Copy(binary, work, name, runtime_dir(work, "rt-" + name), **env)
            copies.append(c)
            wait_for("main shown at start", lambda: x11.viewable("main"))
            time.sleep(3)  # a while of running: the page loads, the tray library settles
            x11.request_close("main")
            assert c.p.wait(WAIT) == 0, name
            assert c.stderr() == "", (name, c.stderr())
            wait_for("main gone", lambda: "main" not in x11.windows())
            if old_tray:
                old_tray.kill()
                docked = old_tray.stdout.read()
                old_tray.wait()
                # No second, old-style tray icon: without a StatusNotifier host the window is the way in.
                assert docked == "", docked
    check("a start without a tray writes nothing to standard error", without_tray)

    if not start_watcher(procs):
        return check.give_up("no StatusNotifier watcher")
    tray = Tray()

    def start_and_quit():
        c = Copy(binary, work, "plain", runtime_dir(work, "rt-plain"))
        copies.append(c)
        wait_for("the tray menu", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
        tray.click("Quit Orvella")
        assert c.p.wait(WAIT) == 0
        assert c.stderr() == "", c.stderr()
        assert tray_dirs(os.path.join(work, "rt-plain")) == []
    check("a start and Quit Orvella write nothing to standard error", start_and_quit)

    def second_launch():
        # The desktop's single-instance rule: the second launch in this session ends
        # at once, with status 0 and nothing said, and the running copy shows its window.
        first = Copy(binary, work, "first", runtime_dir(work, "rt-first"))
        copies.append(first)
        wait_for("the tray menu", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
        assert not x11.viewable("main")
        # Its data folder, new, is the user's alone from the start, the page's storage too.
        data = os.path.join(work, "first-data", "com.brannick.orvella")
        webkit = wait_for("the page's storage", lambda: (lambda d: d if os.path.isdir(d) else None)(
            os.path.join(data, "webkit")))
        modes = {p: oct(os.stat(p).st_mode & 0o777) for p in (os.path.dirname(data), data, webkit,
                                                               os.path.join(data, "extension-token.txt"))}
        assert list(modes.values()) == ["0o700", "0o700", "0o700", "0o600"], modes
        # What WebKit makes in its folder at start (its storage, with the salt in it) is
        # private at once, not only from the next start on.
        wait_for("WebKit's storage", lambda: os.path.exists(os.path.join(webkit, "storage", "salt")))
        made = [os.path.join(top, n) for top in (data, webkit) for n in os.listdir(top)]
        open_ones = {p: oct(os.lstat(p).st_mode & 0o777) for p in made
                     if os.lstat(p).st_mode & 0o777 != (0o700 if os.path.isdir(p) else 0o600)}
        again = Copy(binary, work, "again", runtime_dir(work, "rt-again"))
        copies.append(again)
        try:
            code = again.p.wait(WAIT)
        except subprocess.TimeoutExpired:
            code = "still running"
        said = again.stderr()
        again.end(signal.SIGKILL)
        assert code == 0, code
        assert said == "", said
        assert not os.path.exists(os.path.join(work, "again-data"))
        assert tray_dirs(os.path.join(work, "rt-again")) == []
        wait_for("the first copy's window shown", lambda: x11.viewable("main"))
        assert first.p.poll() is None
        tray.click("Quit Orvella")
        assert first.p.wait(WAIT) == 0
        assert first.stderr() == "", first.stderr()
        assert open_ones == {}, open_ones
    check("a second launch in the same session exits 0 and shows the running copy's window; the first one's "
          "data folder is private from the start", second_launch)

    def killed_copy_folder():
        rt = runtime_dir(work, "rt-killed")
        running = Copy(binary, work, "running", rt)
        copies.append(running)
        mine = wait_for("the running copy's folder", lambda: tray_dirs(rt))[0]
        wait_for("its icon", lambda: os.path.exists(os.path.join(rt, mine, ICON)))
        # Copies in the same desktop session hand over to the running one: these two
        # each have a session of their own.
        killed = Copy(binary, work, "killed", rt, DBUS_SESSION_BUS_ADDRESS=private_bus(procs))
        copies.append(killed)
        stale = wait_for("the killed copy's folder", lambda: [d for d in tray_dirs(rt) if d != mine])[0]
        wait_for("its icon", lambda: os.path.exists(os.path.join(rt, stale, ICON)))
        killed.end(signal.SIGKILL)
        assert tray_dirs(rt) == sorted([mine, stale]), tray_dirs(rt)  # nothing removed it
        # A folder of that name whose lock a live process holds (a process id alone could
        # be another program's by now), and one without a lock: neither is a dead copy's.
        held, lockless = os.path.join(rt, "orvella-Hld123"), os.path.join(rt, "orvella-NoLk45")
        os.mkdir(held, 0o700)
        os.mkdir(lockless, 0o700)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys; f = open(sys.argv[1], 'w'); fcntl.flock(f, fcntl.LOCK_EX);"
             "print('held', flush=True); sys.stdin.read()", os.path.join(held, "lock")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        procs.append(holder)
        assert holder.stdout.readline().strip() == "held"
        before = set(tray_dirs(rt))
        # The next start sweeps before it makes its own folder.
        later = Copy(binary, work, "later", rt, DBUS_SESSION_BUS_ADDRESS=private_bus(procs))
        copies.append(later)
        after = set(wait_for("the later copy's folder", lambda: (lambda d: d if set(d) - before else None)(
            tray_dirs(rt))))
        assert stale not in after, after
        assert {mine, "orvella-Hld123", "orvella-NoLk45"} <= after and len(after) == 4, after
        assert later.p.poll() is None and running.p.poll() is None
        # Ended as usual, each removes its own.
        assert later.end() == 0 and running.end() == 0
        assert tray_dirs(rt) == ["orvella-Hld123", "orvella-NoLk45"], tray_dirs(rt)
        holder.stdin.close()
        holder.wait(WAIT)
    check("a killed copy's tray folder goes at the next start, and only that one", killed_copy_folder)

    def busy_port_and_no_browser():
        held = hold_port()
        rec_work, tmp, runtime, files, env = recording_run(binary, os.path.join(work, "busy-data"), "orv-e2e-busy-")
        # No browser: GIO finds no application for web addresses (the system's data
        # folders without their applications), and xdg-open, the fallback, fails.
        share = os.path.join(rec_work, "share")
        os.mkdir(share)
        for name in os.listdir("/usr/share"):
            if name != "applications":
                os.symlink(os.path.join("/usr/share", name), os.path.join(share, name))
        fake_bin, opened = os.path.join(rec_work, "bin"), os.path.join(rec_work, "opened")
        os.mkdir(fake_bin)
        with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\necho \"xdg-open: no method available for opening '$1'\""
                    " >&2\nexit 3\n" % opened)
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        config = os.path.join(rec_work, "config")
        os.mkdir(config)
        env.update(XDG_DATA_DIRS=share, XDG_CONFIG_HOME=config, XDG_CONFIG_DIRS=config,
                   PATH=fake_bin + ":" + os.environ["PATH"])
        port = free_port()
        wdp = subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % port], env=env,
                               stdout=subprocess.DEVNULL)
        procs.append(wdp)
        wd = WebDriver(port)
        try:
            wait_for("WebKitWebDriver", lambda: wd.req("GET", "/status")["value"]["ready"])
            wd.start(os.path.join(HERE, "run-recording-pid"), ["--automation"])
            wait_for("the page", lambda: wd.js(
                "return document.readyState === 'complete' && !!window.__ORVELLA_INTERNALS__"))
            # What the companion dialog is given: the channel is off, and why.
            info = wd.js_async(
                "const done = arguments[0]; window.__ORVELLA_INTERNALS__.invoke('ext_info', {})"
                ".then(v => done({keys: Object.keys(v), v}), e => done({err: String(e)}));")
            token = open(os.path.join(work, "busy-data", "com.brannick.orvella", "extension-token.txt")).read()
            assert info == {"keys": ["port", "token", "listening", "error", "port_taken", "saved", "save_error"],
                            "v": {"port": EXT_PORT, "token": token, "listening": False,
                                  "error": "Address already in use (os error 98)", "port_taken": True, "saved": True,
                                  "save_error": None}}, info
            url = "https://example.com/app/authorize?state=a%20b"
            got = wd.js_async(
                "const done = arguments[1]; window.__ORVELLA_INTERNALS__.openUrl(arguments[0])"
                ".then(() => done('opened'), e => done('refused: ' + e));", url)
            assert got.startswith("refused: no web browser could be opened (") and got.endswith(
                "; xdg-open: exited with status 3)"), got
            assert open(opened).read() == url + "\n"
            wait_for("the tray menu", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
            tray.click("Quit Orvella")
            code = wait_for("the program's exit", lambda: open(files["exit"]).read().strip())
            assert code == "0", code
            log = open(files["log"]).read()
            assert log == BUSY_LINE, log
        finally:
            try:
                if wd.sid:
                    wd.req("DELETE", "/session/" + wd.sid)
            except Exception:
                pass
            if held:
                held.close()
            subprocess.run(["rm", "-rf", rec_work])
    check("the port held by another program and no browser: both said, and nothing else on standard error",
          busy_port_and_no_browser)

    for c in copies:
        if c.p.poll() is None:
            c.end(signal.SIGKILL)
    stop_all(None, procs)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
