#!/usr/bin/python3
"""A minimal StatusNotifierWatcher (and host) on the session bus, so that tray
icons register as they would under a desktop panel. Items are remembered as
"<sender><object path>" (or the service name they give)."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.items = []

    @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        item = sender + service if service.startswith("/") else service
        if item not in self.items:
            self.items.append(item)
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        return self.props()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props()


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    host = dbus.service.BusName("org.kde.StatusNotifierHost-%d" % __import__("os").getpid(), bus)

    def forget(owner_name, old, new):
        if new:
            return
        # ":1.5" leaving must not take ":1.53/…" with it.
        gone = [i for i in watcher.items if i.startswith(old + "/") or i == owner_name]
        for i in gone:
            watcher.items.remove(i)
            watcher.StatusNotifierItemUnregistered(i)

    bus.add_signal_receiver(forget, signal_name="NameOwnerChanged", dbus_interface="org.freedesktop.DBus")
    print("watcher ready", flush=True)
    GLib.MainLoop().run()
    del name, host


if __name__ == "__main__":
    sys.exit(main())
