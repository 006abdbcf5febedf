#!/usr/bin/env bash
# Text capture end to end: the real program under Xvfb with a window manager and a
# private D-Bus session whose accessibility bus starts on demand; GTK windows of
# our own in front; the extension bridge on its own port. Needs openbox, at-spi2-core,
# python3-dbus and python3-gi (GTK 3's typelib).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bin="$build/orvella"
make_model="$build/tests/fixtures/orv-make-model"
for f in "$bin" "$make_model"; do
  [ -x "$f" ] || { echo "capture.sh: $f is not built"; echo "0 passed, 1 failed"; exit 1; }
done
command -v openbox >/dev/null || { echo "capture.sh: openbox is missing"; echo "0 passed, 1 failed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-e2e-capture.XXXXXX")
trap 'rm -rf "$work"' EXIT
data="$work/data/com.brannick.orvella"
mkdir -p "$data/models"
# The fast model's catalog name and exact size; the padding is a sparse tail.
"$make_model" --pad 675710816 "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"

# GTK programs load their accessibility bridge; the bus launcher keeps its settings
# in memory, so assistive technologies start off and the suite turns them on.
unset NO_AT_BRIDGE DBUS_SESSION_BUS_ADDRESS
export HOME="$work/home" GDK_BACKEND=x11 GSETTINGS_BACKEND=memory PYTHONDONTWRITEBYTECODE=1
mkdir -p "$HOME"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  dbus-run-session -- bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    /usr/bin/python3 "$1/capture_driver.py" "$2" "$3"
    s=$?
    kill $wm 2>/dev/null
    wait $wm 2>/dev/null
    exit $s' bash "$here" "$bin" "$work/data"
