#!/usr/bin/env bash
# The main view inside the real program (model on) under Xvfb and a private D-Bus
# session: the header at 880 and 640 px, file drops by a real XDND drag, and a front
# text sent as a window's page loads. Needs python3-gi, python3-dbus and libXtst.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/orvella"
make_model="$build/tests/fixtures/orv-make-model"
for f in "$bin" "$make_model"; do
  [ -x "$f" ] || { echo "main_view.sh: $f is not built"; echo "0 passed, 1 failed"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-main.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data/com.brannick.orvella"
mkdir -p "$data/models"
"$make_model" --pad 675710816 "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/main_view_driver.py" "$bin" "$work/data" "$work/files" \
  "$here/../artifacts"
