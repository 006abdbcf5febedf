#!/usr/bin/python3
"""Owns the X CLIPBOARD with the text read from stdin, the way an editor does after
a copy, until it is terminated. Prints "clipboard ready" once it owns it.
Needs python3-gi with GTK 3; runs on the driver's DISPLAY."""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

text = sys.stdin.read()
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(text, -1)
# Ownership is taken asynchronously: ready once our own read gives the text back.
if clipboard.wait_for_text() != text:
    print("clipboard not owned", flush=True)
    sys.exit(1)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
print("clipboard ready", flush=True)
Gtk.main()
