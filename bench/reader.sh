#!/usr/bin/env bash
# The reader: readings of large GTK windows over real AT-SPI (1,000, 2,500 and 5,000
# labels, containers nested 40 deep) and the helper's memory; see bench/README.md.
# READER_OLD_HELPER=path/to/an/older/orvella-reader reads each window with both, in turns.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.bash"
build=${1:-$default_build}
bench="$build/bench/reader/orv-bench-reader"
helper="$build/orvella-reader"
require_built reader "$bench" "$helper"
helpers=("$(realpath "$helper")")
if [ -n "${READER_OLD_HELPER:-}" ]; then
  helpers+=("$(realpath "$READER_OLD_HELPER")")
fi
exec "$top/tests/reader/run_with_a11y.sh" "$(realpath "$bench")" "$top/tests/reader/front_app.py" "${helpers[@]}"
