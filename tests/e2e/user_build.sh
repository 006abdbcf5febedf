#!/usr/bin/env bash
# The program that `make run` builds and starts (no test hooks), under Xvfb and a
# private D-Bus session. Its build directory: $ORV_RUN_BUILD, else "build".
set -euo pipefail
source "$(dirname "$0")/common.bash"
top=$(cd "$here/../.." && pwd)
run_build=${ORV_RUN_BUILD:-build}
case "$run_build" in /*) ;; *) run_build="$top/$run_build" ;; esac
bin="$run_build/orvella"
[ -x "$bin" ] || give_up "$bin is not built (make build)"

make_work user
mkdir -p "$work/data" "$work/home"
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
under_x_and_dbus /usr/bin/python3 "$here/user_build_driver.py" "$bin" "$work/data"
