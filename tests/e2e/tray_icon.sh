#!/usr/bin/env bash
# The tray icon of the real program against a stand-in panel, light and dark, with the
# desktop in a light and in a dark scheme. Screenshots go to tests/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
[ -x "$build/orvella" ] || { echo "tray_icon.sh: $build/orvella is not built"; echo "0 passed, 1 failed"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-tray.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11 XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_DATA_HOME"
unset DBUS_SESSION_BUS_ADDRESS GTK_THEME
mkdir -p "$here/../artifacts"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/tray_icon_driver.py" "$build/orvella" "$here/../artifacts"
