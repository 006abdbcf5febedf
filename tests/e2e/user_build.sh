#!/usr/bin/env bash
# The program that `make run` builds and starts (no test hooks), under Xvfb and a
# private D-Bus session. Its build directory: $ORV_RUN_BUILD, else "build".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
run_build=${ORV_RUN_BUILD:-build}
case "$run_build" in /*) ;; *) run_build="$top/$run_build" ;; esac
bin="$run_build/orvella"
[ -x "$bin" ] || { echo "user_build.sh: $bin is not built (make build)"; echo "0 passed, 1 failed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-user.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/home"
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/user_build_driver.py" "$bin" "$work/data"
