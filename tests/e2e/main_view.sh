#!/usr/bin/env bash
# The main view inside the real program (model on) under Xvfb and a private D-Bus
# session: the header at 880 and 640 px, file drops by a real XDND drag, and a front
# text sent as a window's page loads. Needs python3-gi, python3-dbus and libXtst.
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin" "$build/tests/fixtures/orv-make-model"

make_work main
model_on_data

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
under_x_and_dbus /usr/bin/python3 "$here/main_view_driver.py" "$bin" "$work/data" "$work/files" \
  "$here/../artifacts"
