#!/usr/bin/env bash
# Starts and ends of the real program under Xvfb and a private D-Bus session: what
# goes to standard error, the tray icon folders of copies that were killed, the
# extension port held by another program, and the opener without a browser.
# Needs python3-dbus.
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin"

make_work starts
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11 PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
under_x_and_dbus /usr/bin/python3 "$here/starts_driver.py" "$bin" "$work"
