#!/usr/bin/python3
# A GTK 3 test application for the reader: shows one scenario in a window brought
# to front, prints "ready" once the window is active (and its page loaded), then
# obeys lines on standard input: "present" brings the window to front again,
# "append WORDS" adds a label at the end of the window, "drop" removes the last one
# added and "replace WORDS" puts a new one in its place, "hang SECONDS" stops its main
# loop for that long, "slow SECONDS" makes every turn of it slow, "stall" prints the
# longest stall of its main loop since the last "stall" (see on_beat), "quit" ends it.
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

SELECTION_TEXT = "The quick brown fox jumps over the lazy dog while eight words are selected here today"
ENTRY_TEXT = ("Lorem ipsum dolor sit amet " * 8)[:200]
PASSWORD_TEXT = "correct horse battery staple " * 10

scenario = sys.argv[1]
win = Gtk.Window(title="Reader test " + scenario)
win.set_default_size(640, 480)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
win.add(box)
pending = {"active": False, "loaded": True}
focus_widget = None
after_focus = None

if scenario == "selection":
    view = Gtk.TextView()
    buf = view.get_buffer()
    buf.set_text(SELECTION_TEXT)
    box.pack_start(view, True, True, 0)
    focus_widget = view

    def select():
        words = SELECTION_TEXT.split(" ")
        start = len(" ".join(words[:2])) + 1
        end = len(" ".join(words[:10]))
        buf.select_range(buf.get_iter_at_offset(start), buf.get_iter_at_offset(end))
    after_focus = select
elif scenario == "entry":
    entry = Gtk.Entry()
    entry.set_text(ENTRY_TEXT)
    box.pack_start(Gtk.Label(label="Note"), False, False, 0)
    box.pack_start(entry, False, False, 0)
    focus_widget = entry
    # Focusing an entry would select all of it; the caret alone is wanted here.
    Gtk.Settings.get_default().set_property("gtk-entry-select-on-focus", False)
    after_focus = lambda: entry.select_region(0, 0)
elif scenario == "password":
    box.pack_start(Gtk.Label(label="Sign in to continue"), False, False, 0)
    pw = Gtk.Entry()
    pw.set_visibility(False)
    pw.set_text(PASSWORD_TEXT)
    box.pack_start(pw, False, False, 0)
    focus_widget = pw
elif scenario == "labels" or scenario.startswith("labels:"):
    count = int(scenario.split(":")[1]) if ":" in scenario else 0
    if count:
        scrolled = Gtk.ScrolledWindow()
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        for i in range(count):
            inner.pack_start(Gtk.Label(label="w%d" % i), False, False, 0)
        scrolled.add(inner)
        box.pack_start(scrolled, True, True, 0)
    else:
        box.pack_start(Gtk.Label(label="First label here"), False, False, 0)
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        inner.pack_start(Gtk.Label(label="Second label"), False, False, 0)
        inner.pack_start(Gtk.Label(label="Third label"), False, False, 0)
        box.pack_start(inner, False, False, 0)
elif scenario.startswith("nested:"):
    # Containers nested N deep, each holding a label and the next container.
    parent = box
    for i in range(int(scenario.split(":")[1])):
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        inner.pack_start(Gtk.Label(label="d%d" % i), False, False, 0)
        parent.pack_start(inner, False, False, 0)
        parent = inner
elif scenario == "webview":
    gi.require_version("WebKit2", "4.1")
    from gi.repository import WebKit2  # noqa: E402
    box.pack_start(Gtk.Label(label="Outside the page"), False, False, 0)
    web = WebKit2.WebView()
    pending["loaded"] = False

    def on_load(view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            pending["loaded"] = True
            maybe_ready()
    web.connect("load-changed", on_load)
    web.load_html("<html><body><h1>Page heading</h1>"
                  "<p>The web page holds this paragraph of text for the reader.</p>"
                  "</body></html>", "about:blank")
    box.pack_start(web, True, True, 0)
else:
    sys.exit("unknown scenario " + scenario)

announced = False
added = []

# A heartbeat every 10 ms: the longest gap between two beats is the longest time the
# main loop could not turn, in wall time and in the main thread's processor time (the
# latter is what a call of ours costs the application; the former also counts a
# machine too busy to run it).
BEAT_MS = 10
beat = {"wall": time.monotonic(), "cpu": time.thread_time(), "max_wall": 0.0, "max_cpu": 0.0}


def on_beat():
    wall, cpu = time.monotonic(), time.thread_time()
    beat["max_wall"] = max(beat["max_wall"], wall - beat["wall"])
    beat["max_cpu"] = max(beat["max_cpu"], cpu - beat["cpu"])
    beat["wall"], beat["cpu"] = wall, cpu
    return True


GLib.timeout_add(BEAT_MS, on_beat)


def maybe_ready():
    global announced
    if announced or not (pending["active"] and pending["loaded"]):
        return
    announced = True
    # Give the accessibility side a moment to see the state changes.
    GLib.timeout_add(300, lambda: (print("ready", flush=True), False)[1])


def on_active(w, _param):
    if w.is_active():
        if focus_widget is not None:
            focus_widget.grab_focus()
        if after_focus is not None:
            after_focus()
        pending["active"] = True
        maybe_ready()


def on_stdin(channel, _cond):
    line = channel.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    parts = line.split()
    if parts[0] == "present":
        # As a click on the window would: the window manager gives it the focus.
        win.present_with_time(Gtk.get_current_event_time() or GLib.get_monotonic_time() // 1000)
        print("presented", flush=True)
    elif parts[0] == "slow":
        # Still answering, but each call waits for the next turn of a main loop that
        # sleeps 0.1 s at every turn: no single call times out, a reading drags on past
        # its time bound (a reading asks for more than the 60 turns it gets).
        until = time.monotonic() + float(parts[1])

        def crawl():
            time.sleep(0.1)
            if time.monotonic() < until:
                return True
            print("fast", flush=True)
            return False
        GLib.timeout_add(1, crawl)
        print("slow", flush=True)
    elif parts[0] == "append":
        # A label added at the end of the window's box, as new content arrives.
        added.append(Gtk.Label(label=" ".join(parts[1:])))
        box.pack_start(added[-1], False, False, 0)
        added[-1].show()
        print("appended", flush=True)
    elif parts[0] == "drop":
        added.pop().destroy()
        print("dropped", flush=True)
    elif parts[0] == "replace":
        # The last label added gives way to a new one: as many children as before.
        added.pop().destroy()
        added.append(Gtk.Label(label=" ".join(parts[1:])))
        box.pack_start(added[-1], False, False, 0)
        added[-1].show()
        print("replaced", flush=True)
    elif parts[0] == "stall":
        on_beat()
        print("stall %.0f %.0f" % (beat["max_wall"] * 1000, beat["max_cpu"] * 1000), flush=True)
        beat["max_wall"] = beat["max_cpu"] = 0.0
    elif parts[0] == "hang":
        print("hanging", flush=True)
        time.sleep(float(parts[1]))
        print("awake", flush=True)
    return True


win.connect("notify::is-active", on_active)
win.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                  on_stdin)
win.show_all()
win.present()
Gtk.main()
