#!/usr/bin/env bash
# The fast scoring pinned to two processors: the engine's thread rule against the
# same run forced to 8 threads; see README.md.
set -euo pipefail
source "$(dirname "$0")/common.bash"
build=${1:-$default_build}
bin="$build/bench/orv-bench-fast-score"
require_built threads "$bin"
exec "$bin" --threads "$build/bench-cache" "${THREADS_RUNS:-5}"
