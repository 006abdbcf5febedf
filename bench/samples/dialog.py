#!/usr/bin/python3
"""The saved samples on a large journal in the real program (the test build, driven
through WebKitGTK's WebDriver as the end-to-end suites drive it):

- the Saved samples dialog, on a fresh program each time (SAMPLES_DIALOG_ROUNDS, 3):
  from the click on "Samples" to the list reply reaching the page and to the first
  rows shown, and the growth of the web process's resident memory meanwhile (medians);
- then, on one more program, list and delete as the page calls them, and the longest
  stall of the program's main loop while each runs, seen by a heartbeat
  (heartbeat.py: the window manager's ping, which GTK answers on the main loop); the
  same heartbeat idle, for comparison.

Run inside a display and a private session bus (dialog.sh). Prints "bench ..." lines.

usage: dialog.py BINARY WORK_DIR"""
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
LINES = int(os.environ.get("SAMPLES_LINES", "50000"))
ROUNDS = int(os.environ.get("SAMPLES_ROUNDS", "3"))
DIALOG_WAIT = float(os.environ.get("SAMPLES_DIALOG_WAIT", "300"))
DIALOG_ROUNDS = int(os.environ.get("SAMPLES_DIALOG_ROUNDS", "3"))
# The page may freeze for minutes while the dialog renders; WebDriver calls wait that long.
os.environ.setdefault("ORV_E2E_WAIT", str(int(DIALOG_WAIT + 60)))
sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

from shell_driver import Tray, X11, start_program, start_watcher, start_webdriver, stop_all, wait_for  # noqa: E402


def seed(journal):
    """LINES samples of about 2 KB, as the C++ benchmark writes them."""
    text = "A sentence of an ordinary saved email text. " * 34
    flags = [{"end": 90 + 45 * i, "index": 2 * i, "level": "watch" if i % 2 else "strong",
              "reasons": ["very predictable wording", "even sentence lengths"], "start": 45 * i} for i in range(4)]
    os.makedirs(os.path.dirname(journal), mode=0o700, exist_ok=True)
    with open(journal, "w", encoding="utf-8") as f:
        for i in range(LINES):
            f.write(json.dumps({"id": "seed-%d" % i, "ts": 1796004600000 + i, "source": "Mail", "reading": "high",
                                "correction": "low", "text": text, "flags": flags,
                                "scorer": "local-model+heuristic-v3"}, separators=(",", ":")) + "\n")
    os.chmod(journal, 0o600)


def children_map():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(d))
    return kids


def web_processes(root):
    """The WebKit web processes below the process `root`."""
    kids, out, todo = children_map(), [], [root]
    while todo:
        pid = todo.pop()
        for k in kids.get(pid, []):
            todo.append(k)
            try:
                with open("/proc/%d/comm" % k) as f:
                    if f.read().strip().startswith("WebKitWebProces"):
                        out.append(k)
            except OSError:
                pass
    return out


def rss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


class MemoryWatch(threading.Thread):
    """The web processes' summed resident memory, sampled every 50 ms; keeps the peak."""

    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids, self.peak, self.running = pids, 0.0, True

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_mib(self.pids))
            time.sleep(0.05)


def longest_stall(beats, start, end):
    """The longest heartbeat call that began within [start, end], in ms."""
    inside = [b - a for a, b in beats if start <= a <= end]
    return max(inside) * 1000 if inside else float("nan")


def open_main(wd, tray):
    """A fresh program with its main window on screen; the window's X id."""
    start_program(wd)
    wait_for("the tray icon", tray.item)
    tray.click("Open Orvella")
    wait_for("main on screen", lambda: X11().viewable("main"))
    return X11().windows()["main"][0]


def dialog_round(wd, web):
    """Opens the dialog on a page that has listed nothing yet: (page's marks, growth in
    MiB), the marks None when no rows came within DIALOG_WAIT."""
    # What the page's start still takes (its first frames, the model's status) is not
    # the dialog's: wait until the web process holds still.
    before, still = rss_mib(web), 0
    for _ in range(100):
        time.sleep(0.2)
        now = rss_mib(web)
        still = still + 1 if abs(now - before) < 0.5 else 0
        before = now
        if still >= 10:
            break
    watch = MemoryWatch(web)
    watch.start()
    wd.js("""
      const b = window.__bench = {};
      const parse = JSON.parse;
      JSON.parse = function (text, reviver) {
        // A long list comes in runs, each parsed as it comes: the reply is there at the last.
        if (b.dom === undefined && typeof text === 'string' && text.startsWith('[{"id"')) b.reply = performance.now();
        return parse.call(JSON, text, reviver);
      };
      // A sample's row (a windowed list: spacer rows carry no data-index).
      const rows = () => document.querySelector(
        '[role="dialog"][aria-label="Saved samples"] tbody tr[data-index] .preview-btn');
      const seen = new MutationObserver(() => {
        if (b.rows !== undefined || b.dom !== undefined || !rows()) return;
        b.dom = performance.now();
        seen.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => { b.rows = performance.now(); }));
      });
      seen.observe(document.body, {childList: true, subtree: true});
      b.open = performance.now();
      [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Samples').click();
    """)
    deadline = time.monotonic() + DIALOG_WAIT
    shown = None
    while time.monotonic() < deadline:
        try:
            shown = wd.js("return window.__bench.rows === undefined ? null : window.__bench")
        except Exception:
            shown = None
        if shown:
            break
        time.sleep(0.2)
    time.sleep(1)  # what the first frames still take
    watch.running = False
    watch.join()
    return shown, max(watch.peak, rss_mib(web)) - before


def main():
    binary, work = sys.argv[1], sys.argv[2]
    data_home = os.path.join(work, "data")
    seed(os.path.join(data_home, "com.brannick.orvella", "feedback", "samples.jsonl"))
    procs, wd, beat = [], None, None
    beats_file = os.path.join(work, "beats")
    dialogs = []
    try:
        assert start_watcher(procs), "no StatusNotifier watcher"
        tray = Tray()
        wd = start_webdriver(procs, binary, os.path.join(work, "exit"), XDG_DATA_HOME=data_home)
        driver = procs[-1].pid
        # The dialog, each time on a program of its own: what earlier lists left for the
        # collector would otherwise be counted, or not, depending on when it ran.
        exit_file = os.path.join(work, "exit")
        for _ in range(DIALOG_ROUNDS if DIALOG_WAIT > 0 else 0):
            open_main(wd, tray)
            dialogs.append(dialog_round(wd, web_processes(driver)))
            tray.click("Quit Orvella")
            wait_for("the program's exit", lambda: os.path.exists(exit_file) and open(exit_file).read().strip())
            wait_for("its web processes' end", lambda: not web_processes(driver))
            os.remove(exit_file)
            try:
                wd.req("DELETE", "/session/" + wd.sid)
            except AssertionError:
                pass  # its browser is gone already
            wd.sid = None

        main_xid = open_main(wd, tray)
        beat = subprocess.Popen([sys.executable, os.path.join(HERE, "heartbeat.py"), str(main_xid), beats_file],
                                stdout=subprocess.PIPE, text=True)
        assert beat.stdout.readline().strip() == "beating"

        def timed(cmd, args):
            """Runs the command from the page; (page's ms, monotonic start, end)."""
            start = time.monotonic()
            r = wd.js_async(
                "const done = arguments[arguments.length - 1], t = performance.now();"
                "window.__ORVELLA_INTERNALS__.invoke(arguments[0], arguments[1])"
                ".then(v => done({ms: performance.now() - t, n: Array.isArray(v) ? v.length : v}),"
                "      e => done({err: String(e)}));", cmd, args)
            end = time.monotonic()
            assert "err" not in r, r
            return r, start, end

        windows = {"list": [], "delete": []}
        times = {"list": [], "delete": []}
        for k in range(ROUNDS):
            r, a, b = timed("feedback_list", {})
            assert r["n"] >= LINES - ROUNDS, r
            times["list"].append(r["ms"])
            windows["list"].append((a, b))
            r, a, b = timed("feedback_delete", {"id": "seed-%d" % (LINES // 2 + k)})
            assert r["n"] is True, r
            times["delete"].append(r["ms"])
            windows["delete"].append((a, b))
        idle_start = time.monotonic()
        time.sleep(max(b - a for a, b in windows["list"]))
        idle_end = time.monotonic()
    finally:
        if beat:
            beat.send_signal(signal.SIGTERM)
            beat.wait(30)
        stop_all(wd, procs)

    report(beats_file, windows, times, (idle_start, idle_end), dialogs)


def report(beats_file, windows, times, idle, dialogs):
    beats = []
    with open(beats_file) as f:
        for line in f:
            a, b = line.split()
            beats.append((float(a), float(b)))
    stalls = {k: [longest_stall(beats, a, b) for a, b in w] for k, w in windows.items()}
    print("bench samples-app: lines=%d list=%.0fms delete=%.0fms list-stall=%.0fms delete-stall=%.0fms "
          "idle-stall=%.0fms"
          % (LINES, statistics.median(times["list"]), statistics.median(times["delete"]),
             max(stalls["list"]), max(stalls["delete"]), longest_stall(beats, *idle)))
    growths = [g for _, g in dialogs]
    shown = [m for m, _ in dialogs if m]
    if not dialogs:
        pass
    elif len(shown) == len(dialogs):
        reply = [m.get("reply", float("nan")) - m["open"] for m in shown]
        rows = [m["rows"] - m["open"] for m in shown]
        after = [m["rows"] - m.get("reply", float("nan")) for m in shown]
        print("bench samples-dialog: rounds=%d reply=%.0fms rows=%.0fms rows-after-reply=%.0fms web-growth=%.0fMiB"
              % (len(dialogs), statistics.median(reply), statistics.median(rows), statistics.median(after),
                 statistics.median(growths)))
        print("bench samples-dialog-detail: rows-after-reply=%s web-growth=%s"
              % ([round(x) for x in after], [round(x) for x in growths]))
    else:
        print("bench samples-dialog: rounds=%d no rows within %.0f s in %d web-growth=%s"
              % (len(dialogs), DIALOG_WAIT, len(dialogs) - len(shown), [round(x) for x in growths]))
    print("bench samples-app-detail: rounds=%d list=%s delete=%s list-stalls=%s delete-stalls=%s beats=%d"
          % (len(times["list"]), [round(x) for x in times["list"]], [round(x) for x in times["delete"]],
             [round(x) for x in stalls["list"]], [round(x) for x in stalls["delete"]], len(beats)))


if __name__ == "__main__":
    main()
