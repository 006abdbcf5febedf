#!/usr/bin/env bash
# Runs dialog.py against BUILD/orvella (the test build: WebDriver needs its
# automation) on a display and a session bus of its own, with private XDG folders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-test}" && pwd)
bin="$build/orvella"
for need in Xvfb dbus-run-session /usr/bin/WebKitWebDriver "$bin"; do
  if ! command -v "$need" >/dev/null; then
    echo "bench samples-app: skipped, $need is not there" >&2
    exit 0
  fi
done
work=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# WebKit's sandbox cannot start where namespaces cannot be made; only test and
# benchmark scripts turn it off there, never the program.
if ! bwrap --unshare-user-try --unshare-pid --unshare-net --unshare-ipc --unshare-uts \
     --ro-bind / / --proc /proc --dev /dev true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS
# A free display of our own (-displayfd), never a fixed number.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 400); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "bench samples-app: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(tr -d '[:space:]' < "$work/display")"
# Only the benchmark writes to our output, not the services the bus starts.
exec 3>&1 4>&2
dbus-run-session -- sh -c 'exec "$@" 1>&3 2>&4 3>&- 4>&-' sh \
  /usr/bin/python3 "$here/dialog.py" "$bin" "$work" >/dev/null 2>&1
