#!/usr/bin/python3
"""A stand-in panel: takes the tray item's icon by the name and theme folder it
advertises over D-Bus, as a panel does, and draws it four times: recoloured to a light
and a dark panel's text colour (panels that recolour symbolic icons), and as drawn (panels
that do not) on a light and a dark panel. Saves a screenshot and prints, per cell, how
many of its pixels stand out from the panel (JSON).

usage: tray_panel.py BUS_NAME OBJECT_PATH SCREENSHOT.png"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib, Gtk  # noqa: E402

bus_name, path, out = sys.argv[1:4]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def prop(key):
    r = bus.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", key)), None, 0, 10000)
    return r.unpack()[0]


name, theme_path = prop("IconName"), prop("IconThemePath")
theme = Gtk.IconTheme.new()
theme.append_search_path(theme_path)
SIZE, W, H = 24, 64, 40
PANELS = {"light": ((0.94, 0.94, 0.94), (0.13, 0.13, 0.13)), "dark": ((0.13, 0.13, 0.13), (0.94, 0.94, 0.94))}
cells = []
for mode in ("recolour", "plain"):
    for panel, (bg, fg) in PANELS.items():
        info = theme.lookup_icon(name, SIZE, Gtk.IconLookupFlags.FORCE_SIZE)
        if info is None:
            print(json.dumps({"error": "no icon %r in %r" % (name, theme_path)}))
            sys.exit(1)
        if mode == "recolour":
            pix = info.load_symbolic(Gdk.RGBA(*fg, 1.0), None, None, None)[0]
        else:
            pix = info.load_icon()
        cells.append(("%s-%s" % (mode, panel), bg, pix))

# The panel strip, composed as a panel draws its icons, and saved as the screenshot.
strip = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, W * len(cells), H)
for i, (label, bg, pix) in enumerate(cells):
    cell = strip.new_subpixbuf(i * W, 0, W, H)
    r, g, b = (round(c * 255) for c in bg)
    cell.fill((r << 24) | (g << 16) | (b << 8) | 0xFF)
    x, y = (W - SIZE) // 2, (H - SIZE) // 2
    pix.composite(cell, x, y, SIZE, SIZE, x, y, 1, 1, GdkPixbuf.InterpType.BILINEAR, 255)
strip.savev(out, "png", [], [])
data, stride, nch = strip.get_pixels(), strip.get_rowstride(), strip.get_n_channels()
result = {}
for i, (label, bg, _) in enumerate(cells):
    bg_lum = 0.2126 * bg[0] + 0.7152 * bg[1] + 0.0722 * bg[2]
    n = 0
    for y in range(H):
        for x in range(i * W, (i + 1) * W):
            o = y * stride + x * nch
            lum = (0.2126 * data[o] + 0.7152 * data[o + 1] + 0.0722 * data[o + 2]) / 255
            if abs(lum - bg_lum) > 0.4:
                n += 1
    result[label] = n
print(json.dumps(result), flush=True)
