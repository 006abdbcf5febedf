#!/usr/bin/python3
"""A file manager on the session bus that only records what it is asked to show.

Usage: file_manager_standin.py RECORD
Appends one JSON line per call ({"method": ..., "uris": [...], "startup": ...}) to
RECORD, and the line {"ready": true} once it owns the name.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"
record = sys.argv[1]


def note(entry):
    with open(record, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


class FileManager(dbus.service.Object):
    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        note({"method": "ShowItems", "uris": [str(u) for u in uris], "startup": str(startup)})

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        note({"method": "ShowFolders", "uris": [str(u) for u in uris], "startup": str(startup)})


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(NAME, bus, do_not_queue=True)
FileManager(bus, "/org/freedesktop/FileManager1")
note({"ready": True})
GLib.MainLoop().run()
