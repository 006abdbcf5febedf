#!/usr/bin/env bash
# `cmake -S SOURCE -B DIR` with no options must configure the program users run: no
# test hooks compiled in, the maker's account service, and nothing of the tests' tools
# required: it configures on a machine without GoogleTest, which is hidden here.
set -euo pipefail
src=$1 llama=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake -S "$src" -B "$dir" -DORVELLA_LLAMA_PREFIX="$llama" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
grep -qx 'ORVELLA_TEST_BUILD:BOOL=OFF' "$dir/CMakeCache.txt" || { grep ORVELLA_TEST_BUILD "$dir/CMakeCache.txt"; exit 1; }
grep -q '"https://account.maplewick.com"' "$dir/generated/orvella_config.h" \
  || { echo "the account origin is not the maker's:"; grep -i account "$dir/generated/orvella_config.h"; exit 1; }
if grep -rq 'ORVELLA_TEST_BUILD' "$dir/compile_commands.json"; then
  echo "test hooks are compiled in"
  exit 1
fi
echo "a plain configure is the user build"
