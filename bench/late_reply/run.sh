#!/usr/bin/env bash
# Long readings followed at once by short ones, with a generated 0.5B-shaped Q8_0
# model, the program held to two cores beside two busy loops; counts the program's
# deaths. Manual (an hour or more for 50 rounds), not part of `make test` or
# `make bench`; see README.md here.
#
# usage: bench/late_reply/run.sh webdriver|xdotool BINARY [ROUNDS]
#   webdriver: BINARY is a test build's orvella; xdotool: any build's.
#   LATE_REPLY_CORES: the two cores (default: the first two this shell may use).
#   MAKE_MODEL: orv-make-model (default: build-test/tests/fixtures/orv-make-model).
# Run it inside a private network namespace, as the tests are:
#   unshare -n bash -c 'ip link set lo up && bench/late_reply/run.sh xdotool build/orvella 50'
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
mode=${1:?mode: webdriver or xdotool}
bin=$(realpath "${2:?the program to run}")
rounds=${3:-50}
make_model=${MAKE_MODEL:-$top/build-test/tests/fixtures/orv-make-model}
for t in "$bin" "$make_model"; do
  [ -x "$t" ] || { echo "late_reply: $t is not built" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "late_reply: xdotool is missing (scripts/setup)" >&2; exit 1; }
if [ -z "${LATE_REPLY_CORES:-}" ]; then
  LATE_REPLY_CORES=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-late-reply.XXXXXX")
spinners=()
cleanup() {
  for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done
  # Services the private session bus started (a keyring, the accessibility bus) can
  # outlive it: end those that run with this run's home, by process id.
  for e in /proc/[0-9]*/environ; do
    if tr '\0' '\n' 2>/dev/null <"$e" | grep -qx "HOME=$work/home"; then
      p=${e#/proc/}; kill "${p%/environ}" 2>/dev/null || true
    fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
data="$work/data/com.brannick.orvella"
mkdir -p "$data/models" "$work/home"
"$make_model" --shape qwen2.5-0.5b --type q8_0 --pad 675710816 --as-downloaded "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"

for _ in 1 2; do
  taskset -c "$LATE_REPLY_CORES" sh -c 'while :; do :; done' &
  spinners+=($!)
done

unset DBUS_SESSION_BUS_ADDRESS
# WebKit's sandbox cannot start where namespaces cannot be made; only test scripts
# turn it off there, never the program.
if ! bwrap --unshare-user-try --unshare-pid --unshare-net --unshare-ipc --unshare-uts \
     --ro-bind / / --proc /proc --dev /dev true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
echo "late_reply: $mode, $rounds rounds, $bin on cores $LATE_REPLY_CORES beside two busy loops"
HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory \
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  /usr/bin/python3 "$here/drive.py" "$mode" "$bin" "$work/data" "$rounds" "$LATE_REPLY_CORES" "$work"
