#!/usr/bin/env bash
# Saved samples on journals of 1,000 to 50,000 lines (about 2 KB each): median save,
# list and delete times; see bench/README.md.
set -euo pipefail
build=${1:-build}
bin="$build/bench/samples/orv-bench-samples"
[ -x "$bin" ] || { echo "bench samples: $bin is not built" >&2; exit 1; }
"$bin"
