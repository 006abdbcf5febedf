#!/usr/bin/env bash
# Text capture end to end: the real program under Xvfb with a window manager and a
# private D-Bus session whose accessibility bus starts on demand; GTK windows of
# our own in front; the extension bridge on its own port. Needs openbox, at-spi2-core,
# python3-dbus and python3-gi (GTK 3's typelib).
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin" "$build/tests/fixtures/orv-make-model"
command -v openbox >/dev/null || give_up "openbox is missing"

make_work capture
model_on_data

# GTK programs load their accessibility bridge; the bus launcher keeps its settings
# in memory, so assistive technologies start off and the suite turns them on.
unset NO_AT_BRIDGE
export HOME="$work/home" GDK_BACKEND=x11 GSETTINGS_BACKEND=memory PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
under_x_and_dbus bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    /usr/bin/python3 "$1/capture_driver.py" "$2" "$3"
    s=$?
    kill $wm 2>/dev/null
    wait $wm 2>/dev/null
    exit $s' bash "$here" "$bin" "$work/data"
