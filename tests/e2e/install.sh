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
# An install notes what it wrote (and its DESTDIR) in the build directory: keep the
# user's notes.
notes=(install_manifest.txt install_destdir.txt install_dirs.txt)
mkdir "$work/kept"
for f in "${notes[@]}"; do
  if [ -f "$run_build/$f" ]; then cp -p "$run_build/$f" "$work/kept/"; fi
done
restore_notes() {
  for f in "${notes[@]}"; do
    if [ -f "$work/kept/$f" ]; then cp -p "$work/kept/$f" "$run_build/"; else rm -f "$run_build/$f"; fi
  done
  rm -rf "$work"
}
trap restore_notes EXIT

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
