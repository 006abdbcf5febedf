#!/usr/bin/python3
"""Rounds of a long reading (1,000 words) followed at once by a short one (80 words),
pasted into the main view and scored there, with the program held to two cores
beside two busy loops (run.sh sets those up). Counts the program's deaths: when it
dies it is started again and the rounds go on.

  webdriver  the test build, driven through WebKitWebDriver (the page's own textarea
             and "Score text" button, set and clicked from a script)
  xdotool    any build (the program users run), driven as a user would: the pointer
             and keyboard through XTest (xdotool), the text through the X clipboard;
             a reading has ended when the "Score text" button is enabled again

Prints one line per round and a summary line "bench late-reply-<mode>: ...".

usage: drive.py webdriver|xdotool BINARY DATA_HOME ROUNDS CORES WORK"""
import ctypes
import ctypes.util
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")
READING_WAIT = 900  # seconds one reading may take before the run gives up on it
# The shared driver's guard against hangs, also its WebDriver requests' time-out: a
# round of two readings on two busy cores can take minutes.
os.environ["ORV_E2E_WAIT"] = str(READING_WAIT)
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, E2E)
from shell_driver import WebDriver, free_port, wait_for  # noqa: E402

WORDS = ("the a of and to in was that it for on with as at by from his her their our this we they had "
         "were been have not but one all when there would said will more about out up into time than "
         "so some could them what other then its only over also back after two how first well way even "
         "new want because any these give day most us morning river garden window letter station market "
         "winter kitchen village harbour teacher brother sister mother father neighbour road hill field "
         "walked carried opened noticed waited remembered wondered laughed argued promised listened "
         "quietly slowly early late suddenly nearly almost finally again together outside inside").split()


def prose(words, seed):
    """Deterministic English-like text of WORDS words, different for every seed."""
    rnd = random.Random(seed)
    out, sentence = [], []
    while len(out) + len(sentence) < words:
        w = rnd.choice(WORDS)
        sentence.append(w.capitalize() if not sentence else w)
        if len(sentence) >= rnd.randint(8, 18):
            sentence[-1] += "."
            out += sentence
            sentence = []
    out += sentence
    out = out[:words]
    return " ".join(out).rstrip(".") + "."


def texts(round_no):
    return prose(1000, 2 * round_no + 1), prose(80, 2 * round_no + 2)


class Stopped(BaseException):
    """SIGTERM or SIGINT: the run ends early (a BaseException, so no poll swallows it)."""


def stop(signum, frame):
    raise Stopped()


class Deaths:
    def __init__(self):
        self.items = []
        self.pids = []

    def add(self, round_no, status, pid):
        self.items.append((round_no, status))
        self.pids.append(pid)
        print("round %d: the program died (%s)" % (round_no, status), flush=True)


def describe(status):
    """An exit status as the shell gives it (128 + signal) or as Popen does (-signal)."""
    try:
        code = int(status)
    except (TypeError, ValueError):
        return str(status)
    sig = -code if code < 0 else code - 128 if code > 128 else 0
    if sig:
        try:
            return "signal %d %s" % (sig, signal.Signals(sig).name)
        except ValueError:
            return "signal %d" % sig
    return "exit %d" % code


# --------------------------------------------------------------------------- WebDriver

# Sets the textarea (as typing would, so the page's state follows), clicks "Score text"
# and waits for the reading of that text; then the same at once for the second text.
ROUND_SCRIPT = """
const done = arguments[arguments.length - 1];
const [long, short] = [arguments[0], arguments[1]];
const button = () => [...document.querySelectorAll('.paste-actions button')].find(b => b.textContent === 'Score text');
const shown = (t) => { const d = document.querySelector('.doc-text'); return d && d.textContent === t && !button().disabled; };
const setText = (t) => {
  const ta = document.querySelector('.paste textarea');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, t);
  ta.dispatchEvent(new Event('input', { bubbles: true }));
};
const read = (t) => new Promise((res, rej) => {
  const t0 = performance.now();
  // Set again until it holds and the button takes it (a render may come between).
  const click = () => {
    if (performance.now() - t0 > 60000) return rej('the text was never taken: ' + document.querySelector('.paste textarea').value.length);
    if (document.querySelector('.paste textarea').value !== t) setText(t);
    if (button().disabled) return setTimeout(click, 10);
    button().click();
    poll();
  };
  const poll = () => shown(t) ? res((performance.now() - t0) / 1000) : setTimeout(poll, 20);
  click();
});
(async () => {
  const a = await read(long);
  const b = await read(short);
  done([a, b]);
})().catch((e) => done(String(e)));
"""


def webdriver_mode(binary, rounds, cores, work, deaths, times):
    exit_file, pid_file = os.path.join(work, "exit"), os.path.join(work, "pid")
    launcher = os.path.join(work, "launch")
    with open(launcher, "w") as f:
        f.write("#!/bin/bash\n# Started by WebKitWebDriver as the browser: notes the program's pid and exit status.\n"
                "( echo $BASHPID >\"$ORV_LATE_PID\"\n"
                "  exec taskset -c %s \"$ORV_LATE_BIN\" \"$@\" </dev/null >/dev/null 2>>\"$ORV_LATE_LOG\" )\n"
                "echo $? >\"$ORV_LATE_EXIT.tmp\" && mv \"$ORV_LATE_EXIT.tmp\" \"$ORV_LATE_EXIT\"\n" % cores)
    os.chmod(launcher, 0o755)
    port = free_port()
    env = dict(os.environ, ORV_LATE_BIN=binary, ORV_LATE_EXIT=exit_file, ORV_LATE_PID=pid_file,
               ORV_LATE_LOG=os.path.join(work, "log"))
    driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % port], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wd = WebDriver(port)
        wait_for("WebKitWebDriver", lambda: wd.req("GET", "/status")["value"]["ready"])
        r = 0
        while r < rounds:
            if os.path.exists(exit_file):
                os.unlink(exit_file)
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": launcher, "args": ["--automation"]},
                "timeouts": {"script": READING_WAIT * 2 * 1000}}}}
            wd.sid = wd.req("POST", "/session", caps)["value"]["sessionId"]
            wait_for("the page", lambda: wd.js(
                "return document.readyState === 'complete' && !!window.__ORVELLA_INTERNALS__"))
            wait_for("the paste box", lambda: wd.js(
                "const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Paste / drop');"
                "if (b) b.click(); return !!document.querySelector('.paste textarea');"))
            while r < rounds:
                long, short = texts(r)
                try:
                    got = wd.js_async(ROUND_SCRIPT, long, short)
                except Exception as e:  # the program (and so the session) went away
                    got = "driver: %s" % str(e)[:200]
                if isinstance(got, list):
                    times.append(got)
                    print("round %d: long %.1f s, short %.1f s" % (r, got[0], got[1]), flush=True)
                    r += 1
                    continue
                try:
                    status = wait_for("the program's exit", lambda: open(exit_file).read().strip(), timeout=60)
                except AssertionError:
                    raise AssertionError("round %d: no reading, and the program lives: %s" % (r, got))
                deaths.add(r, describe(status), int(open(pid_file).read()))
                r += 1
                try:
                    wd.req("DELETE", "/session/" + wd.sid)
                except Exception:
                    pass
                wd.sid = None
                break
        if wd.sid:
            try:
                wd.req("DELETE", "/session/" + wd.sid)
            except AssertionError:
                pass
            # Ended as "Quit" would end it, when the session's end did not.
            pid = int(open(pid_file).read())
            if os.path.exists("/proc/%d" % pid):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            wait_for("the program's end", lambda: not os.path.exists("/proc/%d" % pid), timeout=120)
    finally:
        driver.terminate()
        driver.wait(10)
    return deaths, times


# --------------------------------------------------------------------------- xdotool

# Where the main view's controls are, in the page's own coordinates (the main window's
# configured size, 880 x 680), measured once in the test build: the "Paste / drop"
# button, a point inside the textarea, and a point inside "Score text" near its edge.
PASTE_DROP = (446, 23)
TEXTAREA = (440, 104)
SCORE = (21, 170)
ORANGE = (0xf4, 0x73, 0x21)  # the button's colour; disabled, it is drawn at half opacity


class Screen:
    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.dpy)

    def pixel(self, px, py):
        img = self.x.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        v = self.x.XGetPixel(img, 0, 0)
        return (v >> 16) & 255, (v >> 8) & 255, v & 255  # the 1x1 image is left (a few bytes)


def xdo(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True).stdout.strip()


def main_window():
    """(x, y) of the program's main window (titled "Orvella", the wide one), or None."""
    for wid in xdo("search", "--onlyvisible", "--name", "^Orvella$").split():
        geo = xdo("getwindowgeometry", "--shell", wid)
        g = dict(line.split("=", 1) for line in geo.splitlines() if "=" in line)
        if int(g.get("WIDTH", 0)) >= 500:
            return int(g["X"]), int(g["Y"])
    return None


def xdotool_mode(binary, rounds, cores, work, deaths, times):
    screen = Screen()
    log = open(os.path.join(work, "log"), "ab")
    env = dict(os.environ)
    r = 0
    while r < rounds:
        prog = subprocess.Popen(["taskset", "-c", cores, binary], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=log)
        try:
            # No tray host runs, so the program shows its main window at once.
            origin = wait_for("the main window", main_window, timeout=120)
            at = lambda p: (origin[0] + p[0], origin[1] + p[1])  # noqa: E731
            score_px = lambda: screen.pixel(*at(SCORE))  # noqa: E731
            enabled = lambda: sum(abs(a - b) for a, b in zip(score_px() or (0, 0, 0), ORANGE)) < 40  # noqa: E731

            def manual_mode():
                """Clicks "Paste / drop" until the (disabled, orange) "Score text" shows."""
                xdo("mousemove", *at(PASTE_DROP), "click", 1)
                time.sleep(0.5)
                px = score_px() or (0, 0, 0)
                return px[0] > 200 and 90 < px[1] < 210 and px[2] < 170
            wait_for("the paste box", manual_mode, timeout=120, step=0.5)

            def paste(text):
                """TEXT into the emptied box through the clipboard; "Score text" enabled
                again says it is in."""
                owner = subprocess.Popen([sys.executable, os.path.join(E2E, "clipboard_owner.py")],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                try:
                    owner.stdin.write(text)
                    owner.stdin.close()
                    assert owner.stdout.readline().strip() == "clipboard ready"
                    xdo("mousemove", *at(TEXTAREA), "click", 1)
                    xdo("key", "ctrl+a", "BackSpace")
                    wait_for("the box emptied", lambda: not enabled(), timeout=60)
                    for _ in range(5):  # on a loaded machine a paste can come back empty
                        xdo("key", "ctrl+v")
                        try:
                            wait_for("the pasted text", enabled, timeout=20)
                            return
                        except AssertionError:
                            xdo("mousemove", *at(TEXTAREA), "click", 1)
                    raise AssertionError("the text was never pasted")
                finally:
                    owner.terminate()
                    owner.wait(30)

            def score(then=None):
                """Clicks "Score text" and waits for the reading (the button enabled
                again); THEN runs meanwhile. Returns the reading's time."""
                t0 = time.monotonic()
                xdo("mousemove", *at(SCORE), "click", 1)
                xdo("mousemove", 1, 1)
                try:
                    wait_for("the reading to start", lambda: prog.poll() is not None or not enabled(), timeout=10,
                             step=0.005)
                except AssertionError:
                    print("  (no busy button seen: a reading quicker than the poll, or a lost click)", flush=True)
                if then:
                    then()
                wait_for("the reading", lambda: prog.poll() is not None or enabled(), timeout=READING_WAIT,
                         step=0.01)
                return time.monotonic() - t0

            def type_short(text):
                """While the long reading runs: the short text typed into the box, so
                it is scored the moment the long reading is on screen."""
                xdo("mousemove", *at(TEXTAREA), "click", 1)
                xdo("key", "ctrl+a", "BackSpace")
                xdo("type", "--delay", "2", text)
                xdo("mousemove", 1, 1)
                if enabled():
                    print("  (the long reading ended before the short text was typed)", flush=True)

            def read_pair(long, short):
                paste(long)
                a = score(then=lambda: type_short(short))
                if prog.poll() is not None:
                    return a, None
                return a, score()

            while r < rounds:
                long, short = texts(r)
                try:
                    a, b = read_pair(long, short)
                except AssertionError:
                    if prog.poll() is None:
                        raise
                    a = b = None
                time.sleep(1)  # a death right after the reply
                if prog.poll() is not None:
                    deaths.add(r, describe(prog.returncode), prog.pid)  # taskset execs the program
                    print("  log: %s" % open(os.path.join(work, "log"), "rb").read()[-300:], flush=True)
                    r += 1
                    break
                times.append([a, b])
                print("round %d: long %.1f s, short %.1f s" % (r, a, b), flush=True)
                r += 1
        finally:
            if prog.poll() is None:
                prog.terminate()
                try:
                    prog.wait(30)
                except subprocess.TimeoutExpired:
                    prog.kill()
                    prog.wait()


def main():
    mode, binary, data_home, rounds, cores, work = sys.argv[1:7]
    os.environ["XDG_DATA_HOME"] = data_home
    rounds = int(rounds)
    run = {"webdriver": webdriver_mode, "xdotool": xdotool_mode}[mode]
    deaths, times = Deaths(), []
    # Stopped early (a deadline, a loaded machine), the rounds done so far are summed up.
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    stopped = ""
    try:
        run(binary, rounds, cores, work, deaths, times)
    except Stopped:
        stopped = " stopped-after=%d" % (len(times) + len(deaths.items))
    longs = [t[0] for t in times]
    shorts = [t[1] for t in times]
    span = lambda v: "%.1f..%.1f (median %.1f)" % (min(v), max(v), statistics.median(v)) if v else "-"  # noqa
    print("bench late-reply-%s: rounds=%d deaths=%d completed=%d long-s=%s short-s=%s%s" % (
        mode, rounds, len(deaths.items), len(times), span(longs), span(shorts), stopped), flush=True)
    if deaths.items:
        print("bench late-reply-%s-deaths: %s" % (mode, json.dumps(deaths.items)), flush=True)
        # The kernel's word on them, where this user may read its log (by process id:
        # other runs' programs may have died meanwhile).
        log = subprocess.run(["dmesg"], capture_output=True, text=True)
        tags = ["orvella[%d]:" % p for p in deaths.pids]
        lines = [l for l in log.stdout.splitlines() if any(t in l for t in tags)]
        for line in lines:
            print("  kernel: " + line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
