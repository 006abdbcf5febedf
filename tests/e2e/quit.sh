#!/usr/bin/env bash
# Quitting and SIGTERM while a long reading of a 0.5B-shaped model runs: the real
# program under Xvfb and a private D-Bus session, driven as shell.sh does.
set -euo pipefail
source "$(dirname "$0")/common.bash"
make_model="$build/tests/fixtures/orv-make-model"
need_built "$bin" "$make_model"

make_work quit
data="$work/data/com.brannick.orvella"
mkdir -p "$data/models"
# The fast model's shape, catalog name and exact size (the padding is a sparse tail).
"$make_model" --shape qwen2.5-0.5b --pad 675710816 --as-downloaded "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
under_x_and_dbus /usr/bin/python3 "$here/quit_driver.py" "$bin" "$work/data" "${ORV_QUIT_ROUNDS:-20}"
