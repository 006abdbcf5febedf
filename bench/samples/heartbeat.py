#!/usr/bin/python3
"""A heartbeat of the program's main loop: the ping a window manager sends
(_NET_WM_PING) to the program's window, again and again. GTK answers it while it
handles the window's events, on the main loop, so an answer waits for whatever
holds that loop. On SIGTERM writes one line per ping, "sent answered" (monotonic
seconds), to OUT.

usage: heartbeat.py WINDOW_XID OUT"""
import ctypes
import os
import select
import signal
import sys
import time

sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))
from shell_driver import X11, XEvent  # noqa: E402

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19


def main():
    xid, out = int(sys.argv[1]), sys.argv[2]
    x11 = X11()
    x, dpy = x11.x, x11.dpy
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    # The answer goes to the root window, to those who listen for its children's changes.
    x.XSelectInput(dpy, x11.root, SUBSTRUCTURE_NOTIFY)
    protocols = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ping = x.XInternAtom(dpy, b"_NET_WM_PING", 0)
    fd = x.XConnectionNumber(dpy)
    beats = []
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    print("beating", flush=True)
    seq = 0
    while running[0]:
        seq += 1
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = xid
        ev.xclient.message_type = protocols
        ev.xclient.format = 32
        ev.xclient.l[0] = ping
        ev.xclient.l[1] = seq  # a timestamp field: ours tells the answers apart
        ev.xclient.l[2] = xid
        sent = time.monotonic()
        x.XSendEvent(dpy, xid, 0, 0, ctypes.byref(ev))
        x.XFlush(dpy)
        answered = None
        while answered is None and running[0]:
            while x.XPending(dpy):
                got = XEvent()
                x.XNextEvent(dpy, ctypes.byref(got))
                c = got.xclient
                if c.type == CLIENT_MESSAGE and c.l[0] == ping and c.l[1] == seq:
                    answered = time.monotonic()
            if answered is None:
                select.select([fd], [], [], 0.5)
        if answered is not None:
            beats.append((sent, answered))
        time.sleep(0.002)
    with open(out, "w") as f:
        for a, b in beats:
            f.write("%.6f %.6f\n" % (a, b))


if __name__ == "__main__":
    main()
