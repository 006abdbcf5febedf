#!/usr/bin/env bash
# Our fast scorer against llama-perplexity on the same 1024 tokens; see README.md.
set -euo pipefail
source "$(dirname "$0")/common.bash"
build=${1:-$default_build}
bin="$build/bench/orv-bench-fast-score"
require_built fast-score "$bin"
# The generated model (about 0.5 GB) and the text stay in the build directory.
exec "$bin" "$build/bench-cache" "${FAST_SCORE_RUNS:-5}"
