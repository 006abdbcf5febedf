#!/usr/bin/env bash
# The account end to end: the real test build under Xvfb on a private D-Bus session
# with a real, unlocked gnome-keyring, the test account service on loopback at the
# origin compiled into the test build, and a test handler as the session's default
# web browser. Sign-in, passphrase, sync, restart and sign-out from the panel.
set -euo pipefail
source "$(dirname "$0")/common.bash"
top=$(cd "$here/../.." && pwd)
need_built "$bin"
origin=$(sed -n 's/.*account_origin = "\(.*\)";/\1/p' "$build/generated/orvella_config.h")
case "$origin" in
  http://127.0.0.1:*) ;;
  *) give_up "$build is not a test build (account origin '$origin')" ;;
esac

make_work account
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

# The test browser, the default handler for http and https in this HOME only.
cat >"$XDG_DATA_HOME/applications/orv-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=/usr/bin/python3 $here/account_browser.py $work/browser.log %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
DESKTOP
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=orv-test-browser.desktop
x-scheme-handler/https=orv-test-browser.desktop
MIME

cat >"$work/with-keyring.sh" <<'INNER'
set -u
printf 'orvella-test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
owned=0
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then owned=1; break; fi
  sleep 0.05
done
if [ "$owned" = 1 ]; then "$@"; rc=$?; else echo "gnome-keyring did not start"; echo "0 passed, 1 failed"; rc=1; fi
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
exit "$rc"
INNER

under_x_and_dbus bash "$work/with-keyring.sh" \
  /usr/bin/python3 "$here/account_driver.py" "$bin" "$work" "$origin" "$top/tests/account_service/server.mjs"
