#!/usr/bin/python3
"""Starts the program with the desktop in a light and then a dark scheme, and has the
stand-in panel draw its tray icon. Prints "N passed, M failed".

usage: tray_icon_driver.py BINARY ARTIFACTS_DIR"""
import json
import os
import subprocess
import sys

import shell_driver as sd

# Pixels of a 24 px dial that stand out from the panel: the drawn dial has well over a
# hundred; an icon in the panel's own colour has next to none.
SEEN = 60


def main():
    binary, artifacts = sys.argv[1:3]
    results = []
    watcher = subprocess.Popen([sys.executable, os.path.join(sd.HERE, "sni_watcher.py")], stdout=subprocess.PIPE,
                               text=True)
    try:
        if watcher.stdout.readline().strip() != "watcher ready":
            print("0 passed, 1 failed (no StatusNotifier watcher)")
            return 1
        tray = sd.Tray()
        for scheme, env in (("light", {}), ("dark", {"GTK_THEME": "Adwaita:dark"})):
            name = "the tray icon shows on light and dark panels (desktop %s)" % scheme
            prog = subprocess.Popen([binary], env=dict(os.environ, **env), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                def item():
                    it = tray.item()
                    return it if it and str(tray.prop("IconName")) else None
                bus_name, path = sd.wait_for("the tray icon", item)
                shot = os.path.join(artifacts, "tray-panels-%s.png" % scheme)
                out = subprocess.run([sys.executable, os.path.join(sd.HERE, "tray_panel.py"), bus_name, path, shot],
                                     capture_output=True, text=True, timeout=sd.WAIT)
                cells = json.loads(out.stdout.strip().splitlines()[-1])
                ok = (str(tray.prop("IconName")).endswith("-symbolic") and cells["recolour-light"] > SEEN
                      and cells["recolour-dark"] > SEEN and cells["plain-" + scheme] > SEEN)
                results.append((name, ok))
                print("%s %s: %s (icon %s)" % ("ok  " if ok else "FAIL", name, cells, tray.prop("IconName")),
                      flush=True)
                tray.click("Quit Orvella")
                prog.wait(sd.WAIT)
            except Exception as e:
                results.append((name, False))
                print("FAIL %s: %s" % (name, e), flush=True)
            finally:
                if prog.poll() is None:
                    prog.kill()
                    prog.wait()
                sd.wait_for("the item gone", lambda: tray.item() is None or not _alive(tray))
    finally:
        watcher.terminate()
        watcher.wait(10)
    passed = sum(1 for _, ok in results if ok)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if passed == len(results) else 1


def _alive(tray):
    try:
        tray.prop("IconName")
        return True
    except Exception:
        return False


if __name__ == "__main__":
    sys.exit(main())
