#!/usr/bin/env bash
# Installation: the program `make run` builds (its build directory: $ORV_RUN_BUILD,
# else "build") installed into a temporary prefix, its desktop files validated, then
# started from there under Xvfb with a window manager, a tray host and the
# accessibility bus, reading a GTK window in front; staged and test-build installs.
# Needs desktop-file-utils, appstream, openbox, at-spi2-core, python3-dbus, python3-gi.
set -euo pipefail
source "$(dirname "$0")/common.bash"
top=$(cd "$here/../.." && pwd)
run_build=${ORV_RUN_BUILD:-build}
case "$run_build" in /*) ;; *) run_build="$top/$run_build" ;; esac
need_built "$run_build/orvella" "$run_build/orvella-reader" "$build/tests/fixtures/orv-make-model"
for tool in desktop-file-validate appstreamcli openbox gio unshare; do
  command -v "$tool" >/dev/null || give_up "$tool is missing"
done

make_work install
model_on_data
keep_install_notes "$run_build"

# `make build` with nothing changed says nothing (run here, with the user's HOME and
# its llama.cpp cache); the driver reports it.
make --no-print-directory -C "$top" build BUILD="$run_build" JOBS=2 >"$work/make-build.out" 2>&1 \
  || echo "make build ended with status $?" >>"$work/make-build.out"

unset NO_AT_BRIDGE
export HOME="$work/home" GDK_BACKEND=x11 GSETTINGS_BACKEND=memory PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
under_x_and_dbus bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    /usr/bin/python3 "$1/install_driver.py" "$2" "$3" "$4" "$5"
    s=$?
    kill $wm 2>/dev/null
    wait $wm 2>/dev/null
    exit $s' bash "$here" "$run_build" "$build" "$work" "$top"
