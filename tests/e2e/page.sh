#!/usr/bin/env bash
# The page in Debian's Chromium: builds ui/dist, serves it on loopback and runs the
# demo checks. $1 is the native build directory (unused here). Screenshots go to
# tests/artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top/ui"
if [ ! -x /usr/bin/chromium ]; then
  echo "page: /usr/bin/chromium is missing (scripts/setup installs it)" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
npm run --silent build >/dev/null
node e2e/page.mjs dist "$top/tests/artifacts"
