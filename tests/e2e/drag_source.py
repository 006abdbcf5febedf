#!/usr/bin/python3
"""A window that offers the given addresses as "text/uri-list" when dragged, the way a
file manager offers files. Prints "ready X Y" (the root position of its centre) once
it is on screen, then "end" or "failed" when a drag ends, and quits after the first.

usage: drag_source.py X Y URI..."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
win = Gtk.Window(title="drag source")
win.set_default_size(120, 80)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, sel, info, time: sel.set_uris(uris))


def finished(word):
    print(word, flush=True)
    GLib.timeout_add(100, Gtk.main_quit)


failed = []
box.connect("drag-failed", lambda *a: failed.append(True) or False)
box.connect("drag-end", lambda *a: finished("failed" if failed else "end"))


def mapped(*_):
    def report():
        ox, oy = box.get_window().get_origin()[1:]
        a = box.get_allocation()
        print("ready %d %d" % (ox + a.width // 2, oy + a.height // 2), flush=True)
        return False
    GLib.timeout_add(200, report)


win.connect("map-event", mapped)
win.show_all()
Gtk.main()
