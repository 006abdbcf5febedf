#!/usr/bin/env bash
# Writes the disk refuses, and a model file that cannot be used, in the real program
# under Xvfb and a private D-Bus session: a read-only data folder (a read-only bind
# mount) and a full one (a small tmpfs), in a mount namespace of the suite's own;
# then model files of zeros of their catalog sizes, found unusable before any reading
# and removed from the model dialog. Needs python3-gi,
# python3-dbus and root (or a user namespace) for the mounts.
set -euo pipefail
# Mounts made here are seen by this run alone, and go with it.
if [ -z "${ORV_OWN_MOUNTS:-}" ]; then
  if ! why=$(unshare --mount --propagation private -- true 2>&1); then
    echo "$(basename "$0"): no mount namespace can be made here: $why"
    echo "0 passed, 1 failed"
    exit 1
  fi
  ORV_OWN_MOUNTS=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi
source "$(dirname "$0")/common.bash"
need_built "$bin" "$build/tests/fixtures/orv-make-model"

make_work refused
# The data folder below HOME, where a user has it: messages show it as "~/…".
export HOME="$work/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
data_home="$HOME/.local/share"
data="$data_home/com.brannick.orvella"
mkdir -p "$data/models"
"$build/tests/fixtures/orv-make-model" --pad 675710816 --as-downloaded \
  "$data/models/qwen2.5-0.5b-instruct-q8_0.gguf" >/dev/null
# The careful pair put in place by hand as zeros of its catalog sizes: found
# unusable soon after the start, before any reading.
truncate -s 1464178720 "$data/models/qwen2.5-1.5b-instruct-q6_k.gguf"
truncate -s 1272739392 "$data/models/Qwen2.5-1.5B.Q6_K.gguf"
printf '{"model_enabled":true,"careful_enabled":false}' >"$data/settings.json"
# Mounts are undone before the folder goes.
trap 'umount -R "$data" 2>/dev/null || true; umount -R "$work/side" 2>/dev/null || true; rm -rf "$work"' EXIT
under_x_and_dbus /usr/bin/python3 "$here/refused_driver.py" "$bin" "$data_home" "$work"
