"""Start-up time and idle memory of a WebKitGTK program, run inside a virtual display
and a private session bus (see ../startup.sh).

Start-up: from launch to the program's "page loaded" line on standard error.
Idle memory: after the page has loaded, the program's reader helper runs (live reading
is on) and the program has idled, the sum of PSS over the program's process and all its
descendants (WebKit's web and network processes, the reader's helper), read from
/proc/PID/smaps_rollup.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IDLE_SECONDS = float(os.environ.get("STARTUP_IDLE_SECONDS", "15"))
HELPER_ARG = b"--orv-reader-helper"  # how the program starts its reader's helper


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


def pss_kib(pids, field="Pss:"):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(field):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def helpers(pids):
    """The reader helpers among the processes."""
    out = []
    for p in pids:
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                if HELPER_ARG in f.read().split(b"\0"):
                    out.append(p)
        except OSError:
            pass
    return out


def run_once(cmd, marker, helper):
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
    if helper:
        # Live reading starts the helper at the monitor's first pass (1.5 s at most).
        end = time.monotonic() + 30
        while not helpers(descendants(p.pid)) and time.monotonic() < end:
            time.sleep(0.1)
        if not helpers(descendants(p.pid)):
            os.killpg(p.pid, signal.SIGKILL)
            raise SystemExit(f"bench startup: {cmd[0]} never started its reader's helper (live reading off?)")
    time.sleep(IDLE_SECONDS)
    pids = descendants(p.pid)
    mem = pss_kib(pids)
    anon = pss_kib(pids, "Pss_Anon:")
    helper_mem = pss_kib(helpers(pids))
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    subprocess.run(["rm", "-rf", home])
    return loaded_ms, mem / 1024.0, anon / 1024.0, helper_mem / 1024.0, len(pids)


def main():
    ours, baseline, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sides = [([ours], "orvella: page loaded in window main", True), ([baseline], "baseline: page loaded", False)]
    for cmd, marker, helper in sides:
        run_once(cmd, marker, helper)  # warm the page cache of the binaries
    # In turns: file-backed pages count in PSS shared with every other process that
    # maps them, so whatever else runs on the machine falls on both sides alike.
    results = ([], [])
    for _ in range(runs):
        for side, (cmd, marker, helper) in zip(results, sides):
            side.append(run_once(cmd, marker, helper))
    (o_ms, o_mem, o_anon, o_helper, o_procs), (b_ms, b_mem, b_anon, _, b_procs) = (
        [statistics.median(r[i] for r in side) for i in range(5)] for side in results)
    print(f"bench startup: ours={o_ms:.0f} baseline={b_ms:.0f} ratio={o_ms / b_ms:.2f}")
    print(f"bench idle-mem: ours={o_mem:.1f} baseline={b_mem:.1f} ratio={o_mem / b_mem:.2f}")
    print(f"bench idle-mem-detail: runs={runs} ours-anon={o_anon:.1f} baseline-anon={b_anon:.1f} "
          f"ours-helper={o_helper:.1f} ours-processes={o_procs:.0f} baseline-processes={b_procs:.0f}")


if __name__ == "__main__":
    main()
