#!/usr/bin/python3
"""An old-style system tray (XEmbed) and no StatusNotifier host: owns the screen's
_NET_SYSTEM_TRAY_S0 selection, announces itself, and docks every icon that asks,
printing "dock <window>" for each. Prints "tray ready" once it owns the selection."""
import ctypes
import ctypes.util
import sys

CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY_MASK = 1 << 17
SYSTEM_TRAY_REQUEST_DOCK = 0


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    for name in ("XMapWindow",):
        getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XReparentWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
    x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
    x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x.XSetErrorHandler(ctypes.cast(on_error, ctypes.c_void_p))

    dpy = x.XOpenDisplay(None)
    root = x.XDefaultRootWindow(dpy)
    tray = x.XCreateSimpleWindow(dpy, root, 0, 0, 240, 32, 0, 0, 0xdddddd)
    x.XMapWindow(dpy, tray)
    selection = x.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
    opcode = x.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_OPCODE", 0)
    xembed = x.XInternAtom(dpy, b"_XEMBED", 0)
    x.XSetSelectionOwner(dpy, selection, tray, 0)
    if x.XGetSelectionOwner(dpy, selection) != tray:
        print("another tray owns the selection", flush=True)
        return 1
    # "A tray is here", to every client that waits for one.
    ev = XEvent()
    ev.xclient.type = CLIENT_MESSAGE
    ev.xclient.window = root
    ev.xclient.message_type = x.XInternAtom(dpy, b"MANAGER", 0)
    ev.xclient.format = 32
    ev.xclient.l[1] = selection
    ev.xclient.l[2] = tray
    x.XSendEvent(dpy, root, 0, STRUCTURE_NOTIFY_MASK, ctypes.byref(ev))
    x.XFlush(dpy)
    print("tray ready", flush=True)
    docked = 0
    while True:
        ev = XEvent()
        x.XNextEvent(dpy, ctypes.byref(ev))
        c = ev.xclient
        if c.type != CLIENT_MESSAGE or c.message_type != opcode or c.l[1] != SYSTEM_TRAY_REQUEST_DOCK:
            continue
        icon = c.l[2] & 0xFFFFFFFF
        x.XReparentWindow(dpy, icon, tray, 4 + 26 * docked, 4)
        x.XResizeWindow(dpy, icon, 24, 24)
        x.XMapWindow(dpy, icon)
        notify = XEvent()  # XEMBED_EMBEDDED_NOTIFY
        notify.xclient.type = CLIENT_MESSAGE
        notify.xclient.window = icon
        notify.xclient.message_type = xembed
        notify.xclient.format = 32
        notify.xclient.l[3] = tray
        x.XSendEvent(dpy, icon, 0, 0, ctypes.byref(notify))
        x.XFlush(dpy)
        docked += 1
        print("dock %#x" % icon, flush=True)


if __name__ == "__main__":
    sys.exit(main())
