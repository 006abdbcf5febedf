#!/usr/bin/env bash
# Start-up time (launch to loaded page) and idle memory (PSS of all the program's
# processes) of the build's orvella against a bare WebKitGTK window; see bench/README.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# A network namespace of its own: the program's bridge port meets no running copy.
source "$top/tests/support/isolation.bash"
rerun_in_own_network "$0" "$@" || { echo "bench startup: $own_network_why" >&2; exit 1; }
source "$top/bench/common.bash"
build=${1:-$default_build}
ours="$build/orvella"
baseline="$build/bench/startup/orv-bench-startup-baseline"
require_built startup "$ours" "$baseline"
export TMPDIR_BENCH=$(mktemp -d)
trap 'stop_display; rm -rf "$TMPDIR_BENCH"' EXIT
# WebKit's sandbox cannot start where namespaces cannot be made; only test scripts
# turn it off there, never the program.
if ! bwrap --unshare-user-try --unshare-pid --unshare-net --unshare-ipc --unshare-uts \
     --ro-bind / / --proc /proc --dev /dev true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1
# Live reading on, as for a user who reads the window in front: assistive technologies
# on in this session (the bus launcher keeps that setting in memory), so the program
# starts its reader's helper. GTK programs then load their accessibility bridge, the
# baseline as well.
unset NO_AT_BRIDGE
export GSETTINGS_BACKEND=memory
# Only the benchmark writes to our output, not the services the bus starts.
exec 3>&1 4>&2
start_display 1280x800x24
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- \
  sh -c 'exec "$@" 1>&3 2>&4 3>&- 4>&-' sh \
  "$top/bench/startup/run.sh" "$(realpath "$ours")" "$(realpath "$baseline")" "${STARTUP_RUNS:-5}" \
  >/dev/null 2>&1
