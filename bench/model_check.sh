#!/usr/bin/env bash
# The check of an unverified model file before its first use; see README.md.
set -euo pipefail
source "$(dirname "$0")/common.bash"
build=${1:-$default_build}
bin="$build/bench/model_check/orv-bench-model-check"
require_built model-check "$bin"
# The 676 MB file stays in the build directory.
exec "$bin" "$build/bench-cache" "${MODEL_CHECK_ROUNDS:-5}"
