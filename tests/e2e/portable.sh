#!/usr/bin/env bash
# One install for every x86-64 processor: the program `make run` builds, installed into
# a temporary prefix, finds llama.cpp in its own library folder, holds no AMX code, and
# its engine scores a text the same on an emulated older processor (qemu's Nehalem:
# SSE4.2, no AVX), where ggml must choose a CPU variant the processor can run, as on
# this one. Needs qemu-user and binutils.
set -euo pipefail
source "$(dirname "$0")/common.bash"
top=$(cd "$here/../.." && pwd)
run_build=${ORV_RUN_BUILD:-build}
case "$run_build" in /*) ;; *) run_build="$top/$run_build" ;; esac
check_bin="$build/tests/lm/orv-score-check"
need_built "$run_build/orvella" "$check_bin" "$build/tests/fixtures/orv-make-model"
for tool in qemu-x86_64 objdump readelf; do
  command -v "$tool" >/dev/null || give_up "$tool is missing"
done

make_work portable
keep_install_notes "$run_build"

passed=0 failed=0
check() {
  local name=$1
  shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    printf '%s\n' "$out" | tail -20 | sed 's/^/  /'
  fi
}

prefix="$work/prefix"
cmake --install "$run_build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  give_up "the install failed"
}
libdir="$prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$run_build/CMakeCache.txt")/orvella"

links_its_own_llama() {
  readelf -d "$prefix/bin/orvella" | grep -q 'RUNPATH.*\[\$ORIGIN/\.\./' || { readelf -d "$prefix/bin/orvella"; return 1; }
  local lib
  lib=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/orvella" | awk '$1 ~ /^libllama\.so/ {print $3}')
  [ "$(dirname "$(readlink -f "$lib")")" = "$(readlink -f "$libdir")" ] || { echo "libllama from '$lib'"; return 1; }
  ls "$libdir"/libggml-cpu-x64.so "$libdir"/libggml-cpu-sse42.so "$libdir"/libggml-cpu-haswell.so >/dev/null
}
check "the installed program links llama.cpp from its own library folder, which holds the CPU variants" \
  links_its_own_llama
check "nothing installed holds AMX code" bash "$top/tests/lm/no_amx_code.sh" "$libdir" "$prefix/bin/orvella"

model="$work/model.gguf"
"$build/tests/fixtures/orv-make-model" --vocab qwen2 --type q8_0 "$model" >/dev/null
text="The river towns trade bread and wool every morning, before the rain comes over the hills."
score() { LD_LIBRARY_PATH="$libdir" "$@" "$check_bin" "$model" "$text"; }

native=$(score) || give_up "the engine failed to score natively: $native"
emulated=$(score qemu-x86_64 -cpu Nehalem) || give_up "the engine failed under qemu-x86_64 -cpu Nehalem: $emulated"

variants_chosen_by_processor() {
  local nf ef
  nf=$(sed -n 's/^features://p' <<<"$native")
  ef=$(sed -n 's/^features://p' <<<"$emulated")
  echo "native:$nf"
  echo "emulated:$ef"
  # Nehalem has no AVX: the variant chosen there must use none.
  if grep -qE ' AVX' <<<"$ef"; then return 1; fi
  if grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo; then grep -qw AVX2 <<<"$nf"; fi
}
check "ggml chooses its CPU variant by the processor: none with AVX on Nehalem, AVX2 here if the processor has it" \
  variants_chosen_by_processor

# The engine's own tolerance between two ways of computing the same logits.
same_scores() {
  python3 - "$native" "$emulated" <<'PY'
import sys
def parse(s):
    lines = [l.split() for l in s.splitlines() if not l.startswith("features:")]
    n = int(next(v for k, v in lines if k == "n"))
    ll = float(next(v for k, v in lines if k == "ll"))
    return n, ll, [float(v) for k, v in lines if k == "token"]
(n1, ll1, t1), (n2, ll2, t2) = parse(sys.argv[1]), parse(sys.argv[2])
assert n1 == n2 and n1 >= 8 and len(t1) == len(t2), (n1, n2, len(t1), len(t2))
worst = max(abs(a - b) for a, b in zip(t1, t2))
assert worst <= 1e-3 and abs(ll1 - ll2) <= 1e-4, (ll1, ll2, worst)
print("n=%d ll native %.6f emulated %.6f, largest token difference %.2e" % (n1, ll1, ll2, worst))
PY
}
check "the installed engine scores the same text the same on the emulated processor (within 1e-3 a token)" same_scores

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
