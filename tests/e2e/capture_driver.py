#!/usr/bin/python3
"""Text capture with real parts: the real program under Xvfb, a window manager and a
private D-Bus session with its accessibility bus; GTK windows of our own in front;
the extension bridge over a raw loopback socket. Prints "N passed, M failed".

usage: capture_driver.py BINARY DATA_HOME"""
import base64
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import dbus

from shell_driver import (HERE, WAIT, Checks, Tray, X11, expect_exit_0, start_program, start_watcher,
                          start_webdriver, stop_all, wait_for)

THREE = ("The ferry left late because the harbour was full of fishing boats. "
         "We walked up the cliff path instead and watched the fog roll in. "
         "By the lighthouse my brother finally admitted that the gorse smelled of coconut.")
CHANGED = ("The market opens at seven on Saturdays and the baker sells out early. "
           "If you want the rye loaf you have to queue before the church bells ring. "
           "Nobody minds the wait because the coffee stall next door is excellent.")
MANUAL = ("Dear Sam, thanks for the photos from the weekend. The one of the dog on the boat made us laugh "
          "for ages, and my mother wants a print for the kitchen.")
POSTED = ("Local council approves new cycling lanes along the river after a long public consultation. "
          "Work starts in spring and should take about eight months to finish.")
TWENTY = ("Our neighbour keeps bees behind the shed and every August she leaves "
          "a jar of dark honey on the wall.")
EXT_PORT = 47613
WHILE_A = ("The allotment committee voted to move the compost bays closer to the gate this year. "
           "Everyone agreed the old path was too muddy for wheelbarrows after the autumn rain.")
WHILE_B = ("Grandad taught us to skim stones on the lake behind the mill every summer holiday. "
           "His record was eleven bounces and nobody in the family has ever come close to it.")


def words(s):
    return s.split()


class FrontWindow:
    """tests/e2e/front_window.py, run by `python` (a copy of the interpreter may carry
    another program name), in front once started."""

    def __init__(self, title, text, python=sys.executable):
        self.p = subprocess.Popen([python, os.path.join(HERE, "front_window.py"), title, text],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def expect(self, word):
        r, _, _ = select.select([self.p.stdout], [], [], WAIT)
        line = self.p.stdout.readline().strip() if r else "(nothing)"
        assert line == word, "front window said %r, not %r" % (line, word)

    def set_text(self, text):
        self.p.stdin.write("set " + text + "\n")
        self.p.stdin.flush()
        self.expect("set")

    def to_front(self):
        self.p.stdin.write("front\n")
        self.p.stdin.flush()
        self.expect("front")

    def close(self):
        if self.p.poll() is None:
            try:
                self.p.stdin.write("quit\n")
                self.p.stdin.flush()
                self.p.wait(10)
            except Exception:
                self.p.kill()
                self.p.wait()


def post_to_bridge(token, body):
    """One raw HTTP request as the extension makes it; returns the reply's bytes."""
    data = json.dumps(body).encode()
    head = ("POST /v1/text HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n"
            "x-orv-token: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
            % (EXT_PORT, token, len(data))).encode()
    with socket.create_connection(("127.0.0.1", EXT_PORT), timeout=WAIT) as s:
        s.sendall(head + data)
        out = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return out
            out += chunk


def processes():
    """{pid: (parent pid, executable path)} of the processes we may look at."""
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            out[int(d)] = (ppid, os.readlink("/proc/%s/exe" % d))
        except OSError:
            continue
    return out


def reader_helper(binary):
    """The running program's reader helper: (pid, executable, shared objects it maps).
    The program is the one process running BINARY that BINARY did not start; its
    helper is its child running a program from the same folder (WebKit's processes
    come from elsewhere)."""
    exe = os.path.realpath(binary)
    procs = processes()
    programs = [p for p, (pp, e) in procs.items() if e == exe and procs.get(pp, (0, ""))[1] != exe]
    assert len(programs) == 1, "processes running %s: %r" % (exe, programs)
    helpers = [(p, e) for p, (pp, e) in procs.items()
               if pp == programs[0] and os.path.dirname(e) == os.path.dirname(exe)]
    assert len(helpers) == 1, "children of the program: %r" % helpers
    pid, path = helpers[0]
    with open("/proc/%d/maps" % pid) as f:
        libs = sorted({line.split()[-1] for line in f if ".so" in line})
    return pid, path, libs


def programs(binary):
    """The processes of the program: those running BINARY that BINARY did not start."""
    exe = os.path.realpath(binary)
    procs = processes()
    return [p for p, (pp, e) in procs.items() if e == exe and procs.get(pp, (0, ""))[1] != exe]


def own_program(binary):
    found = programs(binary)
    assert len(found) == 1, "processes running %s: %r" % (binary, found)
    return found[0]


def check_reader_helper(binary):
    """The helper is the small program beside BINARY and maps neither GTK nor WebKit."""
    _, path, libs = wait_for("the reader's helper", lambda: reader_helper(binary))
    expected = os.path.join(os.path.dirname(os.path.realpath(binary)), "orvella-reader")
    assert path == expected, "the helper runs %s, not %s" % (path, expected)
    heavy = [lib for lib in libs if any(n in os.path.basename(lib) for n in ("libgtk-3", "libwebkit2gtk",
                                                                              "libjavascriptcoregtk"))]
    assert not heavy, "the helper maps %r" % heavy


def set_accessibility(on):
    bus = dbus.SessionBus()
    launcher = bus.get_object("org.a11y.Bus", "/org/a11y/bus")
    launcher.Set("org.a11y.Status", "IsEnabled", dbus.Boolean(on), dbus_interface=dbus.PROPERTIES_IFACE)


def main():
    binary, data_home = sys.argv[1], sys.argv[2]
    artifacts = os.path.join(HERE, "..", "artifacts")
    check = Checks()
    procs = []
    windows = []
    work = tempfile.mkdtemp(prefix="orv-e2e-capture-")
    X11()  # the display is there

    if not start_watcher(procs):
        return check.give_up("no StatusNotifier watcher")

    exit_file = os.path.join(work, "exit")
    wd = None
    tray = Tray()

    def page_events(name):
        return wd.js("return window.__events[arguments[0]] || [];", name)

    def front_texts():
        return page_events("front-text")

    def shown():
        return wd.js("const t = document.querySelector('.doc-text'), b = document.querySelector('.side .band'),"
                     " s = document.querySelector('.doc-head .source');"
                     "return [t && t.textContent, b && b.textContent, s && s.textContent];")

    def click(xpath):
        # Until the window is on screen its page takes no clicks.
        wait_for("a click on " + xpath, lambda: wd.click(xpath) or True)

    def banner():
        return wd.js("const b = document.querySelector('.banner'); return b ? b.textContent : null;")

    # GNOME's accessibility settings, as a stand-in that notes what it was asked.
    fake_bin, settings_noted = os.path.join(work, "settings-bin"), os.path.join(work, "settings-noted")
    os.makedirs(fake_bin)
    with open(os.path.join(fake_bin, "gnome-control-center"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % settings_noted)
    os.chmod(os.path.join(fake_bin, "gnome-control-center"), 0o755)

    try:
        wd = start_webdriver(procs, binary, exit_file, XDG_DATA_HOME=data_home, XDG_CURRENT_DESKTOP="GNOME",
                             PATH=fake_bin + ":" + os.environ["PATH"])
        start_program(wd)
        wd.js("window.__events = {};"
              "for (const name of ['front-text', 'ax-status'])"
              "  window.__ORVELLA_INTERNALS__.listen(name, p => (window.__events[name] ||= []).push(p));")
        wait_for("the tray icon", tray.item)

        def permission():
            # Assistive technologies are off in this session at first: the banner says so.
            assert wd.invoke("ax_trusted") == {"ok": False}
            text = wait_for("the accessibility banner", banner)
            assert "Allow Accessibility to read the front window." in text, text
            assert "Turn on assistive technologies in Settings \u203a Accessibility" in text, text
            # It belongs to live mode only. (Shown, the page takes clicks; the windows
            # started later come in front of it.)
            tray.click("Open Orvella")
            click("//button[normalize-space()='Paste / drop']")
            wait_for("the banner hidden while pasting", lambda: banner() is None)
            click("//button[normalize-space()='Live window']")
            wait_for("the banner back in live mode", banner)
            # The Settings button opens the desktop's accessibility settings.
            assert wd.invoke("open_ax_settings") == {"ok": None}
            assert open(settings_noted).read() == "universal-access\n"
            set_accessibility(True)
            wait_for("ax-status true", lambda: page_events("ax-status")[-1:] == [True])
            wait_for("the banner gone", lambda: banner() is None)
            assert wd.invoke("ax_trusted") == {"ok": True}
        check("the page learns whether the screen can be read", permission)

        def front_window():
            assert wd.invoke("set_band", {"band": ""}) == {"ok": None}
            wait_for("the tray label cleared", lambda: str(tray.prop("XAyatanaLabel")) == "\u2013")
            w = FrontWindow("Capture test", THREE)
            windows.append(w)
            got = wait_for("the window's text in the page", lambda: [
                f for f in front_texts() if words(f["text"]) == words(THREE)])[0]
            assert got["kind"] == "window" and got["window"] == "Capture test", got
            assert got["pid"] == w.p.pid, (got["pid"], w.p.pid)
            text, band, source = wait_for("the reading shown", lambda: (lambda s: s if s[0] == got["text"] and s[1]
                                                                        else None)(shown()))
            assert source.startswith("Window text: ") and source.endswith(" \u00b7 Capture test"), source
            assert band in ("Low", "Mixed", "High"), band
            wait_for("tray label " + band, lambda: str(tray.prop("XAyatanaLabel")) == band)
        check("the window in front reaches the page, is scored and sets the tray band", front_window)
        check("the reader's helper is the small program beside the program, without GTK or WebKit",
              lambda: check_reader_helper(binary))

        def dialet_opens_with_the_reading():
            assert windows, "no front window"
            # TWENTY words in front, read and shown in the main view; nothing changes after.
            windows[0].set_text(TWENTY)
            got = wait_for("the twenty words in the page", lambda: [
                f for f in front_texts() if words(f["text"]) == words(TWENTY)])[0]
            band = wait_for("their reading shown", lambda: (lambda s: s[1] if s[0] == got["text"] and s[1]
                                                            else None)(shown()))
            sent = len(front_texts())
            main_handle = wd.s("GET", "/window")
            handles = set(wd.handles())
            opened = time.monotonic()
            tray.click("Show/Hide Floating Dialet")
            try:
                wd.switch(wait_for("the floating window", lambda: (set(wd.handles()) - handles or {None}).pop()))
                seen = wait_for("the floating meter showing the reading", lambda: (
                    lambda v: v if v[0] in ("Low", "Mixed", "High") else None)(wd.js(
                        "const b = document.querySelector('.dialet .band-word'),"
                        " m = document.querySelector('.dialet .mini');"
                        "return [b && b.textContent, m && m.textContent];")), timeout=WAIT)
                took = time.monotonic() - opened
                # The band of the main view; under it the source, or that the reading is of low confidence.
                assert seen[0] == band and seen[1] in (got["app"], "Low confidence"), (seen, band, got["app"])
                # How soon is a figure, not a check (a busy machine and WebDriver's own time to
                # find the new window both count in it); that it came with nothing new sent is.
                print("     (the floating meter showed the reading %.1f s after the click)" % took, flush=True)
                os.makedirs(artifacts, exist_ok=True)
                with open(os.path.join(artifacts, "dialet-just-opened.png"), "wb") as f:
                    f.write(base64.b64decode(wd.s("GET", "/screenshot")))
            finally:
                wd.switch(main_handle)
                tray.click("Show/Hide Floating Dialet")
                windows[0].to_front()  # the floating window took the focus
            # The monitor sent nothing new meanwhile: the reading came from what it had sent.
            assert len(front_texts()) == sent, front_texts()[sent:]
        check("the floating meter opens with the reading of the window in front", dialet_opens_with_the_reading)

        def live_switch():
            assert windows, "no front window"
            w = windows[0]
            # A manual reading switches live reading off...
            click("//button[normalize-space()='Paste / drop']")
            wd.s("POST", "/element/%s/value" % wd.find("//textarea[@aria-label='Text to score']"), {"text": MANUAL})
            click("//button[normalize-space()='Score text']")
            wait_for("the manual reading", lambda: shown()[0] == MANUAL and shown()[1])
            before = len(front_texts())
            w.set_text(CHANGED)
            time.sleep(5)  # more than three passes of the monitor
            assert len(front_texts()) == before, front_texts()[before:]
            assert shown()[0] == MANUAL, shown()
            # ...and "Back to live" on again: the window's new text arrives and is shown,
            # so the monitor was running all along.
            click("//button[normalize-space()='Back to live']")
            wait_for("the changed text", lambda: [f for f in front_texts()[before:] if words(f["text"]) == words(CHANGED)])
            wait_for("the changed text shown", lambda: words(shown()[0] or "") == words(CHANGED))
        check("a manual reading turns live reading off; back to live it reads again", live_switch)

        def extension():
            for w in windows:
                w.close()
            # A program named as a Chromium-family browser, in front with little text of its own.
            fake = os.path.join(work, "bin", "chromium")
            os.makedirs(os.path.dirname(fake))
            shutil.copy(os.path.realpath(sys.executable), fake)
            w = FrontWindow("Browser window", "Loading the page", python=fake)
            windows.append(w)
            info = wd.invoke("ext_info")["ok"]
            token = open(os.path.join(data_home, "com.brannick.orvella", "extension-token.txt")).read()
            assert info == {"port": EXT_PORT, "token": token, "listening": True, "error": None, "port_taken": False,
                            "saved": True,
                            "save_error": None}, info
            before = len(front_texts())
            reply = post_to_bridge(info["token"], {"hash": "p1", "kind": "", "site": "news.example",
                                                   "title": "Cycling lanes", "text": POSTED})
            assert reply == (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                             b"Connection: close\r\n\r\n{\"ok\":true}"), reply
            got = wait_for("the posted text in the page", lambda: front_texts()[before:])[0]
            assert got == {"pid": 0, "bundle": "chrome-extension", "kind": "page", "app": "news.example",
                           "window": "Cycling lanes", "text": POSTED}, got
            wait_for("the posted text shown", lambda: shown()[0] == POSTED and shown()[2] ==
                     "Page text: news.example \u00b7 Cycling lanes (Chrome extension)")
        check("a post to the bridge stands in for a Chromium-family window", extension)

        def second_launch_in_this_session():
            # The desktop's single-instance rule: a second launch in this session hands
            # over to the running copy and ends, starting no tray, model or data folder.
            # (That the running copy's window then shows is seen in starts.sh, without a
            # window manager between the windows and the screen.)
            again = os.path.join(work, "again")
            p = subprocess.Popen([binary], env=dict(os.environ, XDG_DATA_HOME=again),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                code = p.wait(WAIT)
            except subprocess.TimeoutExpired:
                code = "still running"
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            assert code == 0, code
            assert p.stderr.read() == ""
            assert not os.path.exists(again), os.listdir(again)
            assert own_program(binary) and wd.invoke("ax_trusted") == {"ok": True}
        check("a second launch in the same session exits 0 and starts nothing", second_launch_in_this_session)

        def copy_in_another_session():
            # Another copy on this display in a D-Bus session of its own, on the same
            # accessibility bus: each reads the other programs' windows but never the
            # other copy's (its pairing code least of all).
            a11y = dbus.SessionBus().get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
                dbus_interface="org.a11y.Bus")
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, text=True)
            procs.append(daemon)
            bus_b = daemon.stdout.readline().strip()
            status = subprocess.Popen([sys.executable, os.path.join(HERE, "a11y_status.py"), a11y],
                                      env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_b), stdout=subprocess.PIPE,
                                      text=True)
            procs.append(status)
            assert status.stdout.readline().strip() == "ready"
            a_pid = own_program(binary)
            a_before = len(front_texts())
            wd_b = start_webdriver(procs, binary, os.path.join(work, "exit-b"),
                                   XDG_DATA_HOME=os.path.join(work, "second"), DBUS_SESSION_BUS_ADDRESS=bus_b,
                                   AT_SPI_BUS_ADDRESS=a11y)
            try:
                start_program(wd_b)
                b_pid = wait_for("the other copy", lambda: [p for p in programs(binary) if p != a_pid])[0]
                wd_b.js("window.__events = {};"
                        "window.__ORVELLA_INTERNALS__.listen('front-text', p => "
                        "(window.__events['front-text'] ||= []).push(p));")
                b_texts = lambda: wd_b.js("return window.__events['front-text'] || [];")
                # It runs without the bridge, which the first copy holds, and says so.
                info_b = wd_b.invoke("ext_info")["ok"]
                assert info_b["listening"] is False and info_b["error"] == "Address already in use (os error 98)", \
                    info_b
                wait_for("the other copy reads the screen", lambda: wd_b.invoke("ax_trusted") == {"ok": True})
                token_a = wd.invoke("ext_info")["ok"]["token"]

                between = []

                def companion_in_front(drv):
                    # The companion dialog's text: the pairing code, or (without the
                    # bridge) the note that the channel is off.
                    wait_for("the companion dialog", lambda: drv.click("//button[normalize-space()='Chrome']") or True)
                    return wait_for("the companion dialog's text", lambda: drv.js(
                        "const d = document.querySelector('.ext-dialog'), t = d && d.querySelector('.token');"
                        "return d && (d.querySelector('.channel-off') || (t && /^[0-9a-f]{32}$/.test(t.textContent)))"
                        " ? d.textContent : null;"))

                def read_by(texts, line):
                    # A window of another program, in front: the copy reads it (it is reading all along).
                    if not between:
                        between.append(FrontWindow("Between copies", line))
                        windows.append(between[0])
                    else:
                        between[0].set_text(line)
                        between[0].to_front()
                    wait_for("a reading of the front window", lambda: [
                        f for f in texts() if words(f["text"]) == words(line)])

                # The other copy's window in front, its companion dialog open, for a while.
                said_b = companion_in_front(wd_b)
                assert "The extension channel is off." in said_b, said_b
                off_b = "The extension cannot reach Orvella, so there is no pairing code to show."
                time.sleep(6)
                read_by(front_texts, WHILE_A)
                seen = front_texts()[a_before:]
                assert not [f for f in seen if f["pid"] == b_pid or off_b in f["text"]], seen
                # And the other way round: this copy's pairing code in front.
                tray.click("Open Orvella")
                assert token_a in companion_in_front(wd)
                b_before = len(b_texts())
                time.sleep(6)
                read_by(b_texts, WHILE_B)
                seen = b_texts()[b_before:]
                assert not [f for f in seen if f["pid"] == a_pid or token_a in f["text"]], seen
                assert not [f for f in b_texts() if f["pid"] == a_pid or token_a in f["text"]], b_texts()
                assert not [f for f in front_texts() if f["pid"] == b_pid or off_b in f["text"]], front_texts()
                wd.click("//button[normalize-space()='Close']")
            finally:
                try:
                    wd_b.req("DELETE", "/session/" + wd_b.sid)
                except Exception:
                    pass
            # The first copy's bridge still answers.
            token = wd.invoke("ext_info")["ok"]["token"]
            assert post_to_bridge(token, {"hash": "p1", "keepalive": True}).endswith(b"{\"ok\":true}")
        check("a copy in another D-Bus session runs without the bridge, and no copy reads the other's windows",
              copy_in_another_session)

        def quit():
            for w in windows:
                w.close()
            # The second copy's icon is forgotten once that copy is gone.
            wait_for("one tray icon", lambda: len(tray.bus.get_object(
                "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher").Get(
                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                dbus_interface=dbus.PROPERTIES_IFACE)) == 1)
            tray.click("Quit Orvella")
            expect_exit_0(exit_file)
        check("Quit Orvella exits 0", quit)
    except Exception as e:
        check.setup_failed(e)
    finally:
        for w in windows:
            w.close()
        stop_all(wd, procs)
        shutil.rmtree(work, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
