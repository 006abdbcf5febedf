#!/usr/bin/env bash
# Moving the floating window by its body, in the real program under Xvfb, openbox and a
# private D-Bus session: a quick click leaves it in place, a drag moves it, and a
# release that comes before the window manager takes the pointer leaves nothing
# behind. Needs openbox, python3-gi, python3-dbus and libXtst.
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin"
command -v openbox >/dev/null || give_up "openbox is missing"

make_work drag
mkdir -p "$work/data"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11 PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
under_x_and_dbus /usr/bin/python3 "$here/dialet_drag_driver.py" "$bin" "$work/data" "$work/files" \
  "$here/../artifacts"
