#!/usr/bin/env bash
# The strict JSON reader: an object of many keys against an array of the same size,
# and a saved-sample line against a plain parse; see README.md.
set -euo pipefail
build=${1:-build}
bin="$build/bench/json/orv-bench-json"
[ -x "$bin" ] || { echo "bench json: $bin is not built" >&2; exit 1; }
"$bin" "${JSON_RUNS:-21}"
