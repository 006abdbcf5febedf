#!/bin/bash
# The secret-store tests against a real gnome-keyring, each step on a private
# session bus of its own: an unlocked keyring, a locked one, and a bus without any
# Secret Service (no service files, so nothing can be started on demand).
# usage: keyring.sh TEST_BINARY
set -u
bin=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/bare-session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Inside the private bus: start the keyring with its login password on standard
# input (that unlocks it), wait for it to own its name, run the tests, stop it.
cat >"$tmp/with-keyring.sh" <<'INNER'
set -u
printf 'orvella-test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
owned=0
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then owned=1; break; fi
  sleep 0.05
done
if [ "$owned" = 1 ]; then "$@"; rc=$?; else echo "gnome-keyring did not start" >&2; rc=1; fi
kill "$daemon" 2>/dev/null
wait "$daemon" 2>/dev/null
exit "$rc"
INNER

passed=0
failed=0
step() {  # name, then the command
  local name=$1
  shift
  local home="$tmp/$name"
  mkdir -p "$home/data" "$home/config" "$home/cache"
  mkdir -m 700 "$home/run"
  # No display: an unlock prompt must fail at once rather than wait for a user.
  if env -u DISPLAY -u WAYLAND_DISPLAY HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
     XDG_RUNTIME_DIR=$home/run timeout 300 "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name" >&2
    failed=$((failed + 1))
  fi
}

step unlocked dbus-run-session -- bash "$tmp/with-keyring.sh" "$bin" --gtest_filter='SecretStore.*'
step locked dbus-run-session -- bash "$tmp/with-keyring.sh" "$bin" --gtest_filter='SecretLocked.*'
step no-service dbus-run-session --config-file="$tmp/bare-session.conf" -- "$bin" --gtest_filter='SecretNoService.*'

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
