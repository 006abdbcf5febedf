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
helper="$build/orvella-reader"
if [ ! -x "$helper" ]; then
  echo "bench reader: $helper is not built" >&2
  exit 1
fi
exec "$top/tests/reader/run_with_a11y.sh" "$(realpath "$bench")" "$top/tests/reader/front_app.py" \
  "$(realpath "$helper")" "${READER_RUNS:-5}"
