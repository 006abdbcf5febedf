#!/usr/bin/env bash
# Our fast scorer against llama-perplexity on the same 1024 tokens; see README.md.
set -euo pipefail
build=${1:-build}
bin="$build/bench/orv-bench-fast-score"
if [ ! -x "$bin" ]; then
  echo "bench fast-score: $bin is not built" >&2
  exit 1
fi
# The generated model (about 0.5 GB) and the text stay in the build directory.
exec "$bin" "$build/bench-cache" "${FAST_SCORE_RUNS:-5}"
