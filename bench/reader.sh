#!/usr/bin/env bash
# The reader: one reading of a 5,000-label GTK window over real AT-SPI, and the
# helper's resident memory; see bench/README.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
bench="$build/bench/reader/orv-bench-reader"
if [ ! -x "$bench" ]; then
  echo "bench reader: $bench is not built" >&2
  exit 1
fi
# The helper is the program itself when it is built, else the benchmark program.
helper="$build/orvella"
[ -x "$helper" ] || helper="$bench"
exec "$top/tests/reader/run_with_a11y.sh" "$(realpath "$bench")" "$top/tests/reader/front_app.py" \
  "$(realpath "$helper")" "${READER_RUNS:-5}"
