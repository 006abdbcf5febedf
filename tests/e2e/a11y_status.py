#!/usr/bin/python3
"""Stands in for the accessibility bus launcher on a session bus of its own: says
that assistive technologies are on and hands out the address of an accessibility
bus that already runs (another session's), so a program in this session reads,
and is read, on that bus. Prints "ready" once it owns the name.

usage: a11y_status.py ADDRESS  (with DBUS_SESSION_BUS_ADDRESS set to the session)"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

STATUS = {"IsEnabled": True, "ScreenReaderEnabled": False}


class Launcher(dbus.service.Object):
    def __init__(self, bus, address):
        super().__init__(bus, "/org/a11y/bus")
        self.address = address

    @dbus.service.method("org.a11y.Bus", out_signature="s")
    def GetAddress(self):
        return self.address

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        if iface != "org.a11y.Status" or prop not in STATUS:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.Boolean(STATUS[prop])

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {k: dbus.Boolean(v) for k, v in STATUS.items()} if iface == "org.a11y.Status" else {}


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.a11y.Bus", bus, do_not_queue=True)
    launcher = Launcher(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, launcher


if __name__ == "__main__":
    main()
