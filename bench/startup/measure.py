"""Start-up time and idle memory of a WebKitGTK program, run inside a virtual display
and a private session bus (see ../startup.sh).

Start-up: from launch to the program's "page loaded" line on standard error.
Idle memory: after the page has loaded and the program has idled, the sum of PSS over
the program's process and all its descendants (WebKit's web and network processes),
read from /proc/PID/smaps_rollup.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IDLE_SECONDS = float(os.environ.get("STARTUP_IDLE_SECONDS", "4"))


def descendants(root):
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def run_once(cmd, marker):
    home = tempfile.mkdtemp(prefix="orv-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", ORVELLA_TRACE_LOAD="1")
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env,
                         start_new_session=True)
    loaded_ms = None
    # A program that never reports its page (a release build has no such line) is
    # stopped rather than waited for forever.
    guard = threading.Timer(120, lambda: os.killpg(p.pid, signal.SIGKILL))
    guard.start()
    for line in p.stderr:
        if marker in line.decode(errors="replace"):
            loaded_ms = (time.monotonic() - t0) * 1000
            break
    guard.cancel()
    if loaded_ms is None:
        raise SystemExit(f"bench startup: {cmd[0]} never reported a loaded page (a test build is needed)")
    # Keep draining stderr so the program never blocks on it.
    subprocess.Popen(["cat"], stdin=p.stderr, stdout=subprocess.DEVNULL)
    time.sleep(IDLE_SECONDS)
    mem = pss_kib(descendants(p.pid))
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    subprocess.run(["rm", "-rf", home])
    return loaded_ms, mem / 1024.0


def measure(cmd, marker, runs):
    run_once(cmd, marker)  # warm the page cache of the binaries
    results = [run_once(cmd, marker) for _ in range(runs)]
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


def main():
    ours, baseline, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    o_ms, o_mem = measure([ours], "orvella: page loaded in window main", runs)
    b_ms, b_mem = measure([baseline], "baseline: page loaded", runs)
    print(f"bench startup: ours={o_ms:.0f} baseline={b_ms:.0f} ratio={o_ms / b_ms:.2f}")
    print(f"bench idle-mem: ours={o_mem:.1f} baseline={b_mem:.1f} ratio={o_mem / b_mem:.2f}")


if __name__ == "__main__":
    main()
