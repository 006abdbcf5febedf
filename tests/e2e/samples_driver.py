#!/usr/bin/python3
"""Saved samples end to end: the real program driven through WebKitGTK's WebDriver
and the tray over D-Bus (the helpers of shell_driver.py), with a file-manager
stand-in on the private session bus. Prints "N passed, M failed".

usage: samples_driver.py BINARY DATA_HOME"""
import json
import os
import subprocess
import sys
import tempfile
import shutil

from shell_driver import (HERE, Checks, Tray, X11, dialet_handle, expect_exit_0, paste, start_program,
                          start_watcher, start_webdriver, stop_all, wait_for)

TOP = os.path.dirname(os.path.dirname(HERE))
STANDIN = os.path.join(TOP, "tests", "samples", "file_manager_standin.py")

PROSE = ("We left the harbour late because the ferry was full, so my brother and I walked up the cliff path "
         "instead. The gorse was out and smelled of coconut, which he refused to believe until he stuck his "
         "nose right into it. By the time we reached the lighthouse the fog had rolled in and we could hear "
         "the foghorn but not see a thing, so we sat on the wall and ate the squashed sandwiches.")
# Over 80 words, so the floating view shows the source rather than "Low confidence".
SECOND = ("Thanks for the invite to Saturday. I can bring the folding chairs and a big bowl of salad, but I will "
          "be an hour late because the kids have swimming until two and then they always want chips. If the rain "
          "holds off we could eat in the garden; otherwise the kitchen is fine, we have squeezed twelve people in "
          "there before and nobody complained much. Tell Rosa the gate sticks, she has to lift it a little before "
          "she pushes. Oh, and we found the blue dish you left at ours at Easter, I will bring that too.")
WORDS = {"low": "Low", "mixed": "Mixed", "high": "High"}


def main():
    binary, data_home = sys.argv[1], sys.argv[2]
    data_dir = os.path.join(data_home, "com.brannick.orvella")
    journal = os.path.join(data_dir, "feedback", "samples.jsonl")
    check = Checks()

    def journal_lines():
        if not os.path.exists(journal):
            return []
        with open(journal, encoding="utf-8") as f:
            return [json.loads(line) for line in f.read().splitlines()]

    work = tempfile.mkdtemp(prefix="orv-e2e-samples-")
    procs = []
    x11 = X11()
    calls = os.path.join(work, "file-manager.jsonl")
    exit_file = os.path.join(work, "exit")
    wd = None
    try:
        assert start_watcher(procs), "no StatusNotifier watcher"
        procs.append(subprocess.Popen([sys.executable, STANDIN, calls]))
        wait_for("the file manager stand-in", lambda: os.path.exists(calls))

        tray = Tray()
        wd = start_webdriver(procs, binary, exit_file, XDG_DATA_HOME=data_home)
        start_program(wd)
        main_handle = wd.s("GET", "/window")
        wait_for("the tray icon", tray.item)
        tray.click("Open Orvella")
        wait_for("main on screen", lambda: x11.viewable("main"))

        def read_pasted(text):
            """Pastes and scores TEXT in main; returns the band word shown."""
            wd.switch(main_handle)
            if not wd.js("return !!document.querySelector('textarea')"):
                wd.click("//button[normalize-space()='Paste / drop']")
            paste(wd, text)
            wd.click("//button[normalize-space()='Score text']")
            shown = wait_for("the reading", lambda: (lambda v: v if v[0] == text else None)(wd.js(
                "const t = document.querySelector('.doc-text'), b = document.querySelector('.side .band');"
                "return [t && t.textContent, b && b.textContent];")))
            assert shown[1] in WORDS.values(), shown
            return shown[1]

        def correct(scope):
            """"This was wrong", then the first band that is not the reading's; returns it."""
            wd.click(scope + "//button[normalize-space()='This was wrong']")
            pick = scope + "//button[contains(concat(' ', @class, ' '), ' pick ') and not(@disabled)]"
            word = wd.s("GET", "/element/%s/text" % wd.find(pick))
            wd.click(pick)
            wait_for("Saved, thanks", lambda: wd.js(
                "return [...document.querySelectorAll('.wrong-saved')].some(e => e.textContent === 'Saved, thanks')"))
            return word

        rows_js = ("return [...document.querySelectorAll('.samples-table tbody tr')].map(r =>"
                   " [...r.querySelectorAll('td')].slice(1, 4).map(td => td.textContent));")
        dialog = "//div[@role='dialog' and @aria-label='Saved samples']"
        saved = {}

        def main_correction():
            band = read_pasted(PROSE)
            word = correct("//aside")
            saved.update(band=band, word=word)
            lines = wait_for("the saved line", journal_lines)
            assert len(lines) == 1, lines
            s = lines[0]
            assert list(s) == ["id", "ts", "source", "reading", "correction", "text", "flags", "scorer"], list(s)
            assert (s["source"], WORDS[s["reading"]], WORDS[s["correction"]], s["text"]) == \
                ("Pasted text", band, word, PROSE), s
            assert isinstance(s["scorer"], str) and s["scorer"], s["scorer"]
            assert oct(os.stat(journal).st_mode & 0o777) == "0o600"
            assert oct(os.stat(os.path.dirname(journal)).st_mode & 0o777) == "0o700"
            # Back to the closed control two seconds later.
            wait_for("the closed control", lambda: wd.js(
                "return [...document.querySelectorAll('aside button')].some(b => b.textContent === 'This was wrong')"))
        check("a correction from the main view is saved to the journal", main_correction)

        def dialog_lists_opens_reveals():
            assert saved, "nothing saved"
            wd.click("//button[normalize-space()='Samples']")
            rows = wait_for("the list", lambda: wd.js(rows_js))
            assert rows == [["Pasted text", "%s → %s" % (saved["band"], saved["word"]), PROSE[:80] + "\u2026"]], rows
            head = wd.js("return document.querySelector('.samples-head h2').textContent")
            assert head == "Saved samples 1", head
            wd.click(dialog + "//button[contains(@class, 'preview-btn')]")
            full = wait_for("the open sample", lambda: wd.js(
                "const t = document.querySelector('.sample-text'); return t && t.textContent;"))
            assert full == PROSE, full
            wd.click(dialog + "//button[normalize-space()='Show in Files']")
            uri = "file://" + journal
            got = wait_for("the file manager's call", lambda: [json.loads(l) for l in open(calls) if "method" in l])
            assert got == [{"method": "ShowItems", "uris": [uri], "startup": ""}], got
            wd.click(dialog + "//button[normalize-space()='Delete']")
            wait_for("the empty list", lambda: wd.js(
                "return document.body.textContent.includes('No saved samples yet.')"))
            assert journal_lines() == [], journal_lines()
            assert not os.path.exists(os.path.join(data_dir, "feedback", ".samples.tmp"))
            wd.keys(("keyDown", "\uE00C"), ("keyUp", "\uE00C"))
            wait_for("the dialog closed", lambda: wd.js("return !document.querySelector('.samples')"))
        check("Samples lists it with its preview and bands, opens, reveals and deletes it", dialog_lists_opens_reveals)

        def dialet_correction():
            if not x11.viewable("dialet"):
                tray.click("Show/Hide Floating Dialet")
                wait_for("dialet shown", lambda: x11.viewable("dialet"))
            dh = wait_for("the dialet page", lambda: dialet_handle(wd))
            wait_for("the dialet's bridge", lambda: wd.js("return !!window.__ORVELLA_INTERNALS__"))

            # Its listeners are up once a front text sent to it shows.
            def front_text_shown():
                wd.switch(main_handle)
                wd.js("window.__ORVELLA_INTERNALS__.emitTo('dialet', 'front-text', {pid: 1, bundle: 'notes',"
                      " kind: 'document', app: 'Notes', window: 'Notes', text: arguments[0]})", SECOND)
                wd.switch(dh)
                return wait_for("the front text's line", lambda: wd.js(
                    "const m = document.querySelector('.dialet .mini'); return m && m.textContent === 'Notes';"),
                    timeout=2)
            wait_for("the dialet listening", front_text_shown)
            band = read_pasted(SECOND)  # main mirrors it to the floating view
            wd.switch(dh)
            wait_for("the mirrored reading", lambda: wd.js(
                "const m = document.querySelector('.dialet .mini'); return m && m.textContent === 'Pasted text';"))
            word = correct("//div[contains(@class, 'dialet')]")
            lines = wait_for("the saved line", journal_lines)
            assert [(s["text"], WORDS[s["reading"]], WORDS[s["correction"]]) for s in lines] == \
                [(SECOND, band, word)], lines
            wd.switch(main_handle)
        check("a correction from the floating view is saved too", dialet_correction)

        def tray_opens_samples_and_delete_all():
            x11.request_close("main")
            wait_for("main hidden", lambda: not x11.viewable("main"))
            tray.click("Saved Samples\u2026")
            wait_for("main back", lambda: x11.viewable("main"))
            wd.switch(main_handle)
            rows = wait_for("the list", lambda: wd.js(rows_js))
            assert [r[2] for r in rows] == [SECOND[:80] + "\u2026"], rows
            wd.click(dialog + "//button[normalize-space()='Delete all']")
            confirm = wd.js("return document.querySelector('.confirm span').textContent")
            assert confirm == "Delete all 1?", confirm
            wd.click(dialog + "//span[@class='confirm']//button[normalize-space()='Delete all']")
            wait_for("the empty list", lambda: wd.js(
                "return document.body.textContent.includes('No saved samples yet.')"))
            assert os.path.getsize(journal) == 0
        check("Saved Samples… opens the dialog; Delete all empties the journal", tray_opens_samples_and_delete_all)

        def a_named_pipe_in_the_journals_place():
            wd.switch(main_handle)
            wd.keys(("keyDown", "\uE00C"), ("keyUp", "\uE00C"))
            wait_for("the dialog closed", lambda: wd.js("return !document.querySelector('.samples')"))
            os.remove(journal)
            os.mkfifo(journal, 0o600)
            why = os.path.join(data_dir, "feedback") + ": samples.jsonl there is not a regular file."
            wd.click("//aside//button[normalize-space()='This was wrong']")
            pick = "//aside//button[contains(concat(' ', @class, ' '), ' pick ') and not(@disabled)]"
            wd.click(pick)
            said = wait_for("the refused save", lambda: wd.js(
                "const e = document.querySelector('aside .wrong-err'); return e && e.textContent;"))
            assert said == "Could not save to " + why, said
            wd.click("//button[normalize-space()='Samples']")
            said = wait_for("the refused list", lambda: wd.js(
                "const e = document.querySelector('.samples [role=alert]'); return e && e.textContent;"))
            assert said == "Could not read the samples in " + why, said
            assert not wd.js("return document.body.textContent.includes('No saved samples yet.')")
            wd.keys(("keyDown", "\uE00C"), ("keyUp", "\uE00C"))
            wait_for("the dialog closed", lambda: wd.js("return !document.querySelector('.samples')"))
            # Nothing waits on the pipe: with it gone, the next save goes in.
            os.remove(journal)
            wd.click(pick)
            wait_for("Saved, thanks", lambda: wd.js(
                "return [...document.querySelectorAll('.wrong-saved')].some(e => e.textContent === 'Saved, thanks')"))
            assert [s["text"] for s in journal_lines()] == [SECOND], journal_lines()
        check("a named pipe in the journal's place is said in the picker and the dialog; nothing waits on it",
              a_named_pipe_in_the_journals_place)

        def quit():
            tray.click("Quit Orvella")
            expect_exit_0(exit_file)
        check("Quit Orvella exits 0", quit)
    except Exception as e:
        check.setup_failed(e)
    finally:
        stop_all(wd, procs)
        shutil.rmtree(work, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
