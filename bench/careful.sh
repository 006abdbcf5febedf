#!/usr/bin/env bash
# 500 words scored by the fast model alone and with the careful pair; see README.md.
set -euo pipefail
source "$(dirname "$0")/common.bash"
build=${1:-$default_build}
bin="$build/bench/orv-bench-fast-score"
require_built careful "$bin"
# The generated careful pair (about 2.5 GB) stays in the build directory too.
exec "$bin" --careful "$build/bench-cache" "${CAREFUL_RUNS:-5}"
