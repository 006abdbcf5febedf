#!/usr/bin/env bash
# Runs a test with a real accessibility stack: a virtual X display with a small
# window manager (so windows become active as on a desktop), a private session bus
# whose accessibility bus launcher starts on demand, assistive technologies switched
# on in that session only, and private XDG directories.
set -euo pipefail
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if ! bwrap --unshare-user-try --unshare-pid --unshare-net --unshare-ipc --unshare-uts \
     --ro-bind / / --proc /proc --dev /dev true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
# GTK loads its accessibility bridge unless told not to; the settings the bus
# launcher keeps live in its memory, never in the user's configuration.
unset NO_AT_BRIDGE
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=memory GTK_A11Y=atk
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$tmp/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 400); do
  [ -s "$tmp/display" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' < "$tmp/display")"
exec 3>&1 4>&2
status=0
dbus-run-session -- sh -c '
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  # Assistive technologies on, in this session only (the launcher starts on demand).
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
  "$@" 1>&3 2>&4 3>&- 4>&-
  s=$?
  kill $wm 2>/dev/null
  exit $s' sh "$@" >/dev/null 2>&1 || status=$?
exit "$status"
