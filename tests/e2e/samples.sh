#!/usr/bin/env bash
# Saved samples with the real program under Xvfb and a private D-Bus session: a
# correction from the main and the floating view, the Saved samples dialog, the
# journal on disk, and "Show in Files" answered by a file-manager stand-in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/orvella"
[ -x "$bin" ] || { echo "samples.sh: $bin is not built"; echo "0 passed, 1 failed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-samples.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/com.brannick.orvella"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/samples_driver.py" "$bin" "$work/data"
