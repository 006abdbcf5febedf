#!/usr/bin/env bash
# Saved samples with the real program under Xvfb and a private D-Bus session: a
# correction from the main and the floating view, the Saved samples dialog, the
# journal on disk, and "Show in Files" answered by a file-manager stand-in.
set -euo pipefail
source "$(dirname "$0")/common.bash"
need_built "$bin"

make_work samples
mkdir -p "$work/data/com.brannick.orvella"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
under_x_and_dbus /usr/bin/python3 "$here/samples_driver.py" "$bin" "$work/data"
