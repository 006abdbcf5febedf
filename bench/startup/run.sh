#!/usr/bin/env bash
# Inside the virtual display and session bus: a tray host, assistive technologies on,
# then the measurements.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 "$here/tray_host.py" > "$TMPDIR_BENCH/host.out" &
host=$!
trap 'kill $host 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q ready "$TMPDIR_BENCH/host.out" 2>/dev/null && break; sleep 0.05; done
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
python3 "$here/measure.py" "$@"
