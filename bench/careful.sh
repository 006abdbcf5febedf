#!/usr/bin/env bash
# 500 words scored by the fast model alone and with the careful pair; see README.md.
set -euo pipefail
build=${1:-build}
bin="$build/bench/orv-bench-fast-score"
if [ ! -x "$bin" ]; then
  echo "bench careful: $bin is not built" >&2
  exit 1
fi
# The generated careful pair (about 2.5 GB) stays in the build directory too.
exec "$bin" --careful "$build/bench-cache" "${CAREFUL_RUNS:-5}"
