#!/usr/bin/env bash
# Quitting and SIGTERM while a long reading of a 0.5B-shaped model runs: the real
# program under Xvfb and a private D-Bus session, driven as shell.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-test}" && pwd)
bin="$build/orvella"
make_model="$build/tests/fixtures/orv-make-model"
for f in "$bin" "$make_model"; do
  [ -x "$f" ] || { echo "quit.sh: $f is not built"; echo "0 passed, 1 failed"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-quit.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data/com.brannick.orvella"
mkdir -p "$data/models"
# The fast model's shape, catalog name and exact size (the padding is a sparse tail).
"$make_model" --shape qwen2.5-0.5b --pad 675710816 "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/quit_driver.py" "$bin" "$work/data" "${ORV_QUIT_ROUNDS:-20}"
