#!/usr/bin/env bash
# The fast scoring pinned to two processors: the engine's thread rule against the
# same run forced to 8 threads; see README.md.
set -euo pipefail
build=${1:-build}
bin="$build/bench/orv-bench-fast-score"
if [ ! -x "$bin" ]; then
  echo "bench threads: $bin is not built" >&2
  exit 1
fi
exec "$bin" --threads "$build/bench-cache" "${THREADS_RUNS:-5}"
