#!/usr/bin/python3
"""The program as `make run` builds it: no web view automation or other test hooks
compiled in, no remote inspector port even when asked for one, no session for
WebKitWebDriver, and a clean end on SIGTERM. Prints "N passed, M failed".

usage: user_build_driver.py BINARY DATA_HOME"""
import json
import os
import signal
import socket
import subprocess
import sys
import urllib.error
import urllib.request

from shell_driver import HERE, Tray, free_port, recording_run, start_watcher, wait_for

SESSION_WAIT = 30  # seconds WebKitWebDriver is given to get a session


def main():
    binary, data_home = sys.argv[1], sys.argv[2]
    results = []

    def check(name, fn):
        try:
            fn()
            results.append(True)
            print("ok   %s" % name, flush=True)
        except Exception as e:
            results.append(False)
            print("FAIL %s: %s" % (name, e), flush=True)

    work, tmp, runtime, files, env = recording_run(binary, data_home, "orv-e2e-user-")
    wrapper = os.path.join(HERE, "run-recording-pid")
    procs = []

    def end_program(sig=signal.SIGTERM):
        """The signal (unless it has ended): exit status 0 and no temporary files left."""
        pid = int(wait_for("the program's pid", lambda: open(files["pid"]).read().strip()))
        if not os.path.exists(files["exit"]):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        code = wait_for("the program's exit", lambda: open(files["exit"]).read().strip())
        assert code == "0", "exit status %s; %s" % (code, open(files["log"]).read()[-2000:])
        left = os.listdir(tmp) + os.listdir(runtime)
        assert left == [], "left behind: %r" % left
        for f in ("pid", "exit"):
            os.unlink(files[f])

    def no_automation_symbols():
        out = subprocess.run(["nm", "-D", "--undefined-only", binary], capture_output=True, text=True,
                             check=True).stdout
        for name in ("webkit_web_context_set_automation_allowed", "webkit_automation_session"):
            assert name not in out, "%s is compiled in" % name
    check("the program has no web view automation compiled in", no_automation_symbols)

    def no_test_hooks():
        out = subprocess.run(["nm", "-C", "--defined-only", binary], capture_output=True, text=True,
                             check=True).stdout
        assert "orv::desktop::make_gtk_backend" in out, "no symbol table to look in"
        for name in ("orv::desktop::set_navigation_observer", "orv::lm::backend_init_count",
                     "orv::lm::decode_count"):
            assert name not in out, "%s is compiled in" % name
    check("the program has none of the tests' hooks compiled in", no_test_hooks)

    assert start_watcher(procs), "no StatusNotifier watcher"
    tray = Tray()

    def no_inspector_port():
        port = free_port()
        run_env = dict(env, WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % port)
        procs.append(subprocess.Popen([wrapper, "--automation"], env=run_env))
        try:
            wait_for("the tray", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
            with socket.socket() as s:
                try:
                    s.connect(("127.0.0.1", port))
                    raise AssertionError("the program listens on its inspector port %d" % port)
                except ConnectionRefusedError:
                    pass
        finally:
            end_program()
    check("asked for an inspector port, the program opens none and still ends cleanly", no_inspector_port)

    def other_signals():
        for sig in (signal.SIGHUP, signal.SIGINT):
            procs.append(subprocess.Popen([wrapper], env=env))
            wait_for("the tray", lambda: any(t == "Quit Orvella" for _, t in tray.rows()))
            try:
                end_program(sig)
            except AssertionError as e:
                raise AssertionError("%s: %s" % (sig.name, e))
    check("log-out (SIGHUP) and Ctrl+C (SIGINT) end it as Quit does", other_signals)

    def session_refused():
        port = free_port()
        procs.append(subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % port], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        base = "http://127.0.0.1:%d" % port

        def ready():
            with urllib.request.urlopen(base + "/status", timeout=5) as r:
                return json.loads(r.read())["value"]["ready"]
        wait_for("WebKitWebDriver", ready)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": wrapper, "args": ["--automation"]}}}}
        req = urllib.request.Request(base + "/session", data=json.dumps(caps).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        answer = None
        try:
            with urllib.request.urlopen(req, timeout=SESSION_WAIT) as r:
                answer = json.loads(r.read())
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b"null")
        except (TimeoutError, urllib.error.URLError):
            answer = None  # still trying to reach the program: no session either
        value = (answer or {}).get("value") or {}
        assert "sessionId" not in value, "a session was created: %r" % answer
        end_program()
    check("WebKitWebDriver gets no session from the program", session_refused)

    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
    subprocess.run(["rm", "-rf", work])
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
