#!/usr/bin/env bash
# The tray icon of the real program against a stand-in panel, light and dark, with the
# desktop in a light and in a dark scheme. Screenshots go to tests/artifacts/.
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin"
make_work tray
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11 XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_DATA_HOME"
unset GTK_THEME
mkdir -p "$here/../artifacts"
under_x_and_dbus /usr/bin/python3 "$here/tray_icon_driver.py" "$bin" "$here/../artifacts"
