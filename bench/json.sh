#!/usr/bin/env bash
# The strict JSON reader: an object of many keys against an array of the same size,
# and a saved-sample line against a plain parse; see README.md.
set -euo pipefail
source "$(dirname "$0")/common.bash"
build=${1:-$default_build}
bin="$build/bench/json/orv-bench-json"
require_built json "$bin"
"$bin" "${JSON_RUNS:-21}"
