#!/usr/bin/env bash
# The check of an unverified model file before its first use; see README.md.
set -euo pipefail
build=${1:-build}
bin="$build/bench/model_check/orv-bench-model-check"
if [ ! -x "$bin" ]; then
  echo "bench model-check: $bin is not built" >&2
  exit 1
fi
# The 676 MB file stays in the build directory.
exec "$bin" "$build/bench-cache" "${MODEL_CHECK_ROUNDS:-5}"
