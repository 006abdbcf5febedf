#!/usr/bin/python3
"""Writes the disk refuses, and a model file that cannot be used, in the real program.
The data folder is made read-only (a read-only bind mount), then full (a small tmpfs
holding a copy of it, filled to the last byte), while the program runs; each refused
write must be said where the user acted, with the folder named as the user knows it.
Then the model file is replaced by zeros of its catalog size: the reading, the header
and the model dialog must say that the local model was not used. The caller runs this
in a mount namespace of its own. Prints "N passed, M failed".

usage: refused_driver.py BINARY DATA_HOME WORK"""
import os
import subprocess
import sys

import shell_driver as sd

wait_for = sd.wait_for

TEXTS = [
    "We walked up the cliff path because the ferry was full, and the gorse smelled of coconut "
    "all the way to the lighthouse, where the keeper's dog followed us for an hour.",
    "Thanks for the invite. I can bring the folding chairs, but I will be an hour late because "
    "the kids have swimming until two and the car is still at the garage.",
    "The bakery on the corner closed for a week in August, so we learned to make our own bread, "
    "badly at first, then well enough that nobody complained at breakfast.",
]
MODEL_FILE = "qwen2.5-0.5b-instruct-q8_0.gguf"
MODEL_SIZE = 675710816
SHOWN = "~/.local/share/com.brannick.orvella"  # the data folder as the user knows it


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def main():
    binary, data_home, work = sys.argv[1:4]
    data = os.path.join(data_home, "com.brannick.orvella")
    side = os.path.join(work, "side")
    check = sd.Checks()
    procs = []
    x11 = sd.X11()
    wd = None
    if not sd.start_watcher(procs):
        return check.give_up("no StatusNotifier watcher")
    try:
        tray = sd.Tray()
        wd = sd.start_webdriver(procs, binary, os.path.join(work, "exit"), XDG_DATA_HOME=data_home)
        sd.start_program(wd)
        wait_for("the tray icon", tray.item)
        tray.click("Open Orvella")
        wait_for("main on screen", lambda: x11.viewable("main"))
        chip = lambda: wd.js("return document.querySelector('.chip').textContent")  # noqa: E731

        def read_pasted(text):
            if not wd.js("return !!document.querySelector('textarea')"):
                wd.click("//button[normalize-space()='Paste / drop']")
            sd.paste(wd, text)
            wd.click("//button[normalize-space()='Score text']")
            wait_for("the reading", lambda: wd.js(
                "const t = document.querySelector('.doc-text'); return t && t.textContent;") == text)

        def alert(scope):
            return wait_for("a message in " + scope, lambda: wd.js(
                "const a = document.querySelector(arguments[0] + ' [role=alert]'); return a && a.textContent;",
                scope))

        def pick_other_band():
            wd.click("//aside//button[normalize-space()='This was wrong']")
            wd.click("//aside//button[contains(concat(' ', @class, ' '), ' pick ') and not(@disabled)]")

        def model_dialog():
            wd.click("//button[contains(@class, 'chip')]")
            wait_for("the model dialog", lambda: wd.js("return !!document.querySelector('.model-dialog')"))

        def close_dialog():
            wd.click("//div[contains(@class, 'model-dialog')]//button[normalize-space()='Close']")
            wait_for("the model dialog closed", lambda: wd.js("return !document.querySelector('.model-dialog')"))

        def switch_off_refused():
            model_dialog()
            try:
                wd.click("//input[@role='switch']")
                return alert(".model-dialog")
            finally:
                close_dialog()

        def read_only():
            read_pasted(TEXTS[0])
            assert chip() == "On-device \u00b7 model", chip()
            mount("--bind", data, data)
            try:
                mount("-o", "remount,bind,ro", data)
                pick_other_band()
                said = alert("aside")
                assert said == "Could not save to %s/feedback: the folder is read-only." % SHOWN, said
                assert wd.js("return !!document.querySelector('.wrong-pick')"), "the picker closed"
                said = switch_off_refused()
                assert said == ("Could not save to %s: the folder is read-only. "
                                "The change lasts only until Orvella quits." % SHOWN), said
            finally:
                unmount(data)
        check("a read-only data folder: the correction and the switch say so, with the folder", read_only)

        def full():
            # Back on, then a copy of the folder on a small tmpfs in its place, filled up.
            assert sd_invoke_ok(wd, "lm_set_enabled", {"on": True})
            read_pasted(TEXTS[1])
            os.makedirs(side, exist_ok=True)
            mount("--bind", data, side)
            try:
                mount("-t", "tmpfs", "-o", "size=16m", "orv-full", data)
                subprocess.run(["cp", "-a", "--sparse=always", side + "/.", data], check=True)
                with open(os.path.join(data, ".fill"), "wb") as f:
                    try:
                        while True:
                            f.write(b"f" * 65536)
                            f.flush()
                    except OSError:
                        pass
                pick_other_band()
                said = alert("aside")
                assert said == "Could not save to %s/feedback: the disk is full." % SHOWN, said
                said = switch_off_refused()
                assert said == ("Could not save to %s: the disk is full. "
                                "The change lasts only until Orvella quits." % SHOWN), said
            finally:
                unmount(data)
                unmount(side)
        check("a full data folder: the correction and the switch say so, with the folder", full)

        def unusable_model():
            # Switched off and on, the model is loaded again at the next reading: by then
            # its file is zeros of the catalog size, put there by hand.
            assert sd_invoke_ok(wd, "lm_set_enabled", {"on": False})
            path = os.path.join(data, "models", MODEL_FILE)
            os.remove(path)
            with open(path, "wb") as f:
                f.truncate(MODEL_SIZE)
            assert sd_invoke_ok(wd, "lm_set_enabled", {"on": True})
            wait_for("the chip with the model on", lambda: chip() == "On-device \u00b7 model")
            read_pasted(TEXTS[2])
            note = wait_for("the reading's note", lambda: wd.js(
                "const n = document.querySelector('.model-note'); return n && n.textContent;"))
            assert note == ("The local model was not used: its file cannot be used. "
                            "This reading is the style check alone."), note
            wait_for("the chip", lambda: chip() == "On-device \u00b7 model not used")
            model_dialog()
            text = wd.js("return document.querySelector('.model-dialog').textContent")
            assert ("The model file cannot be used (the model file does not match its expected checksum). "
                    "Download it again to use the local model.") in text, text
            assert "Download model (676 MB)" in text, text
            close_dialog()
        check("a model file of zeros: the reading, the header and the dialog say it was not used", unusable_model)

        def truncated_model():
            path = os.path.join(data, "models", MODEL_FILE)
            with open(path, "r+b") as f:
                f.truncate(MODEL_SIZE // 2)
            r = wd.invoke("lm_status")
            assert "ok" in r, r
            assert (r["ok"]["state"], r["ok"]["error"]) == (
                "error", "The model file is incomplete: 338 MB of 676 MB. Download it again to use the local model."), r
        check("a model file cut short is said as incomplete", truncated_model)
    except Exception as e:
        check.setup_failed(e)
    finally:
        for m in (data, side):
            unmount(m)
        sd.stop_all(wd, procs)
    return check.summary()


def unmount(path):
    """Undoes every mount on PATH (there may be none)."""
    subprocess.run(["umount", "-R", path], stderr=subprocess.DEVNULL)


def sd_invoke_ok(wd, cmd, args):
    r = wd.invoke(cmd, args)
    assert "ok" in r, r
    return True


if __name__ == "__main__":
    sys.exit(main())
