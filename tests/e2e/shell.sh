#!/usr/bin/env bash
# The real program under Xvfb and a private D-Bus session, with a generated model
# standing in for the fast model. Needs python3-dbus and python3-gi (with GTK 3's
# typelib, gir1.2-gtk-3.0, which libgtk-3-dev brings) for the clipboard.
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin" "$build/tests/fixtures/orv-make-model"

make_work shell
model_on_data

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
under_x_and_dbus /usr/bin/python3 "$here/shell_driver.py" "$bin" "$work/data"
