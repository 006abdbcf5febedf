#!/usr/bin/python3
"""Ends the real program while a long reading runs: "Quit Orvella" from the tray and
SIGTERM, ROUNDS times each. Every end must give exit status 0 and leave nothing in
the program's temporary directories. Prints "N passed, M failed".

usage: quit_driver.py BINARY DATA_HOME ROUNDS"""
import os
import signal
import subprocess
import sys
import time

from shell_driver import HERE, WAIT, Tray, WebDriver, free_port, recording_run, start_watcher, wait_for

# Some 1,500 words: more than the 1,024 tokens a reading takes.
WORDS = ("the river carried small boats past quiet towns where people traded grain salt and stories "
         "about weather roads and distant markets while children counted the passing sails").split()
LONG_TEXT = " ".join(WORDS[i % len(WORDS)] + ("." if i % 17 == 16 else "") for i in range(1500))
# Processor seconds the reading has run when the end comes (its decode takes far longer).
CPU_DEPTHS = (0.5, 1.5, 3.0, 6.0)
SHORT_TEXT = "A short text of a dozen words, enough for the model to read it."


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    binary, data_home, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work, tmp, runtime, files, env = recording_run(binary, data_home, "orv-e2e-quit-")
    procs = []
    if not start_watcher(procs):
        print("0 passed, 1 failed (no StatusNotifier watcher)")
        return 1
    port = free_port()
    procs.append(subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % port], env=env,
                                  stdout=subprocess.DEVNULL))
    wd = WebDriver(port)
    tray = Tray()
    results = {}

    def one_round(how, i):
        for f in ("pid", "exit"):
            if os.path.exists(files[f]):
                os.unlink(files[f])
        wd.start(os.path.join(HERE, "run-recording-pid"), ["--automation"])
        try:
            pid = int(wait_for("the program's pid", lambda: open(files["pid"]).read().strip()))
            wait_for("the page", lambda: wd.js(
                "return document.readyState === 'complete' && !!window.__ORVELLA_INTERNALS__"))
            wait_for("the tray", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
            # The first reading loads the model; the second is long and still running when the end comes.
            first = wd.invoke("lm_score", {"text": SHORT_TEXT})
            assert "ok" in first and first["ok"] and first["ok"]["n"] > 0, first
            before = cpu_seconds(pid)
            wd.js("window.__reading = 'running';"
                  "window.__ORVELLA_INTERNALS__.invoke('lm_score', {text: arguments[0]})"
                  ".then(() => { window.__reading = 'done'; }, () => { window.__reading = 'done'; });",
                  LONG_TEXT)
            # The end lands at a different depth of the decode from round to round.
            depth = CPU_DEPTHS[i % len(CPU_DEPTHS)]
            wait_for("the reading to be under way", lambda: cpu_seconds(pid) - before >= depth, step=0.01)
            assert wd.js("return window.__reading") == "running", "the reading ended too soon to test"
            if how == "quit":
                tray.click("Quit Orvella")
            else:
                os.kill(pid, signal.SIGTERM)
            code = wait_for("the program's exit", lambda: open(files["exit"]).read().strip())
        finally:
            try:
                wd.req("DELETE", "/session/" + wd.sid)
            except Exception:
                pass
            wd.sid = None
        assert code == "0", "exit status %s; %s" % (code, open(files["log"]).read()[-2000:])
        left = os.listdir(tmp) + os.listdir(runtime)
        assert left == [], "left behind: %r" % left

    try:
        wait_for("WebKitWebDriver", lambda: wd.req("GET", "/status")["value"]["ready"])
        for how in ("quit", "sigterm"):
            ok = 0
            started = time.monotonic()
            for i in range(rounds):
                try:
                    one_round(how, i)
                    ok += 1
                except Exception as e:
                    print("  %s round %d: %s" % (how, i + 1, e), flush=True)
                    # Whatever is left of that round's program must not spill into the next.
                    for d in (tmp, runtime):
                        for name in os.listdir(d):
                            subprocess.run(["rm", "-rf", os.path.join(d, name)])
            results[how] = ok
            print("%s %s during a long reading: %d of %d rounds exit 0 with nothing left (%.0f s)"
                  % ("ok  " if ok == rounds else "FAIL", how, ok, rounds, time.monotonic() - started), flush=True)
    except Exception as e:
        print("FAIL setup: %s" % e, flush=True)
        results["setup"] = -1
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", work])

    passed = sum(1 for v in results.values() if v == rounds)
    failed = len(results) - passed
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
