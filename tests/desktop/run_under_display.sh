#!/usr/bin/env bash
# Runs a GTK/WebKitGTK test binary headless: a virtual X display, a private session
# bus, and private XDG directories so nothing of the user's is read or written.
# With --a11y first, a real accessibility stack too: a small window manager (so
# windows become active as on a desktop), the session's accessibility bus launcher
# starting on demand, and assistive technologies switched on in that session only.
set -euo pipefail
a11y=0
if [ "${1:-}" = --a11y ]; then
  a11y=1
  shift
fi
source "$(cd "$(dirname "$0")" && pwd)/../support/isolation.bash"
tmp=$(mktemp -d)
cleanup() {
  stop_display
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# WebKit's bubblewrap sandbox cannot start where namespaces cannot be made (some
# containers and CI runners); only test scripts turn it off there, never the program.
if ! bwrap --unshare-user-try --unshare-pid --unshare-net --unshare-ipc --unshare-uts \
     --ro-bind / / --proc /proc --dev /dev true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
if [ "$a11y" = 1 ]; then
  # GTK loads its accessibility bridge unless told not to; the settings the bus
  # launcher keeps live in its memory, never in the user's configuration.
  unset NO_AT_BRIDGE
  export GSETTINGS_BACKEND=memory
else
  export NO_AT_BRIDGE=1
fi
start_display 1280x800x24
# Only the test itself writes to our output: services the bus starts (the
# accessibility bus for the web process) would otherwise hold the test runner's pipe
# open after the test ends.
exec 3>&1 4>&2
status=0
if [ "$a11y" = 1 ]; then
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
else
  dbus-run-session -- sh -c 'exec "$@" 1>&3 2>&4 3>&- 4>&-' sh "$@" >/dev/null 2>&1 || status=$?
fi
exit "$status"
