#!/usr/bin/python3
"""Writes the disk refuses, and a model file that cannot be used, in the real program.
The data folder is made read-only (a read-only bind mount), then full (a small tmpfs
holding a copy of it, filled to the last byte), while the program runs; each refused
write must be said where the user acted, with the folder named as the user knows it.
Model files of zeros of their catalog sizes (the careful pair there at the start, the
fast model put in place while the program runs) must show as unusable before any
reading, in the status, the header and the model dialog, and be removed from the
dialog. The caller runs this in a mount namespace of its own. Prints "N passed,
M failed".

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
CAREFUL_FILES = ["qwen2.5-1.5b-instruct-q6_k.gguf", "Qwen2.5-1.5B.Q6_K.gguf"]
DAMAGED = "The model file is damaged. Download it again to use the local model."
CAREFUL_DAMAGED = "A careful-check model file is damaged. Download the careful check again to use it."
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

        def dialog_text():
            return wd.js("return document.querySelector('.model-dialog').textContent")

        def careful_found_at_start():
            # No reading yet: the check after the start has already said it.
            careful = wait_for("the careful pair's verdict", lambda: (
                lambda c: c if c["state"] != "checking" else None)(wd.invoke("lm_status")["ok"]["careful"]))
            assert (careful["state"], careful["error"]) == ("error", CAREFUL_DAMAGED), careful
            model_dialog()
            try:
                text = dialog_text()
                assert text.count(CAREFUL_DAMAGED) == 1, text
                wd.click("//div[contains(@class, 'careful')]//button[normalize-space()='Remove']")
                wait_for("the careful pair removed", lambda: not any(
                    os.path.exists(os.path.join(data, "models", f)) for f in CAREFUL_FILES))
                wait_for("the careful download offered", lambda: "Download careful check (2737 MB)" in dialog_text())
                assert CAREFUL_DAMAGED not in dialog_text()
            finally:
                close_dialog()
        check("a careful pair of zeros there at the start: unusable before any reading, removed from the dialog",
              careful_found_at_start)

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
                # The copy is another file to the program: noted as downloaded, as the
                # real model would be once its check passed.
                make_model = os.path.join(os.path.dirname(binary), "tests", "fixtures", "orv-make-model")
                subprocess.run([make_model, "--pad", str(MODEL_SIZE), "--as-downloaded",
                                os.path.join(data, "models", MODEL_FILE)], check=True, stdout=subprocess.DEVNULL)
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
                # Nothing of the copy may still be open when it goes.
                wait_for("the copy's check", lambda: wd.invoke("lm_status")["ok"]["state"] != "checking")
                unmount(data)
                unmount(side)
        check("a full data folder: the correction and the switch say so, with the folder", full)

        def unusable_model():
            # Zeros of the catalog size, put in place by hand while the program runs
            # (the model loaded from the file before stays in memory until it is
            # switched off).
            assert sd_invoke_ok(wd, "lm_set_enabled", {"on": False})
            path = os.path.join(data, "models", MODEL_FILE)
            os.remove(path)
            with open(path, "wb") as f:
                f.truncate(MODEL_SIZE)
            assert sd_invoke_ok(wd, "lm_set_enabled", {"on": True})
            # Opening the dialog notices it; the verdict comes before any reading.
            model_dialog()
            wait_for("the dialog's message", lambda: DAMAGED in dialog_text())
            text = dialog_text()
            assert text.count(DAMAGED) == 1, text
            assert "Download model (676 MB)" in text, text
            assert "Use the local model" not in text, text
            close_dialog()
            wait_for("the chip", lambda: chip() == "On-device \u00b7 model not used")
            read_pasted(TEXTS[2])
            note = wait_for("the reading's note", lambda: wd.js(
                "const n = document.querySelector('.model-note'); return n && n.textContent;"))
            assert note == ("The local model was not used: its file cannot be used. "
                            "This reading is the style check alone."), note

            # Removed from the dialog: the 676 MB file is gone and nothing is said to be wrong.
            model_dialog()
            try:
                wd.click("//div[contains(@class, 'model-dialog')]//button[normalize-space()='Remove model\u2026']")
                wd.click("//div[contains(@class, 'model-dialog')]//button[normalize-space()='Delete']")
                wait_for("the file removed", lambda: not os.path.exists(path))
                wait_for("the download offered", lambda: DAMAGED not in dialog_text())
                assert "Download model (676 MB)" in dialog_text(), dialog_text()
            finally:
                close_dialog()
            wait_for("the chip", lambda: chip() == "On-device")
        check("a model file of zeros put in place: unusable before any reading, and removed from the dialog",
              unusable_model)

        def truncated_model():
            path = os.path.join(data, "models", MODEL_FILE)
            with open(path, "wb") as f:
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
