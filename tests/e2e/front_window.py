#!/usr/bin/python3
"""A GTK 3 window of text for the capture suite: shows TEXT as one label per
sentence, brings itself to front and prints "ready" once it is the active window.
Then obeys lines on standard input: "set TEXT" replaces the sentences, "front" brings it
to front again (it says "front" once active), "quit" ends it.

usage: front_window.py TITLE TEXT"""
import re
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, text = sys.argv[1], sys.argv[2]
win = Gtk.Window(title=title)
win.set_default_size(600, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
win.add(box)


def show_text(t):
    for child in box.get_children():
        box.remove(child)
    for sentence in re.findall(r"[^.!?]+[.!?]?", t):
        if sentence.strip():
            box.pack_start(Gtk.Label(label=sentence.strip()), False, False, 0)
    box.show_all()


show_text(text)
win.connect("destroy", Gtk.main_quit)
said_ready = False


def on_active(*_):
    global said_ready
    if win.props.is_active and not said_ready:
        said_ready = True
        print("ready", flush=True)


win.connect("notify::is-active", on_active)


def on_input(source, _cond):
    line = source.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    if line.startswith("set "):
        show_text(line[4:].rstrip("\n"))
        print("set", flush=True)
    elif line.strip() == "front":
        front_again()
    return True


def front_again():
    """Back in front (another window took the focus); says "front" once active."""
    def said(*_):
        if win.props.is_active:
            win.disconnect(handler[0])
            print("front", flush=True)
    handler = [win.connect("notify::is-active", said)]
    win.present_with_time(Gtk.get_current_event_time() or GLib.get_monotonic_time() // 1000)
    said()


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
win.show_all()
win.present()
on_active()
Gtk.main()
