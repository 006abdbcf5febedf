# Sourced by the bench/*.sh scripts (not one itself: scripts/bench runs every *.sh).
# Their build directory is their first argument, else the one `make bench` builds the
# benchmarks in.
default_build=build-test

# require_built NAME PATH...: ends the benchmark NAME unless every PATH is a program.
require_built() {
  local name=$1 p
  shift
  for p in "$@"; do
    if [ ! -x "$p" ]; then
      echo "bench $name: $p is not built (make test-build)" >&2
      exit 1
    fi
  done
}
