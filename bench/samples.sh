#!/usr/bin/env bash
# Saved samples on journals of 1,000 to 50,000 lines (about 2 KB each): median save,
# list, get and delete times, list against a plain JSON parse of the same journal in
# Python, and the real program on 50,000 lines (main-loop stalls, the dialog);
# see bench/README.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=${1:-$default_build}
bin="$build/bench/samples/orv-bench-samples"
require_built samples "$bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
line=$("$bin" "$work/data")
echo "$line"
python3 "$here/samples/parse_python.py" "$work/data/feedback/samples.jsonl" "$line"
rm -rf "$work/data"
bash "$here/samples/dialog.sh" "$build"
