#!/usr/bin/env bash
# The real program under Xvfb and a private D-Bus session, with a generated model
# standing in for the fast model. Needs python3-dbus and python3-gi (with GTK 3's
# typelib, gir1.2-gtk-3.0, which libgtk-3-dev brings) for the clipboard.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/orvella"
make_model="$build/tests/fixtures/orv-make-model"
for f in "$bin" "$make_model"; do
  [ -x "$f" ] || { echo "shell.sh: $f is not built"; echo "0 passed, 1 failed"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-shell.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data/com.brannick.orvella"
mkdir -p "$data/models"
# The fast model's catalog name and exact size; the padding is a sparse tail.
"$make_model" --pad 675710816 "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"

export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/shell_driver.py" "$bin" "$work/data"
