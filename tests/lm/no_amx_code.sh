#!/usr/bin/env bash
# Fails if any file given (libraries, archives, programs, or every shared library in a
# folder given) holds an AMX instruction. llama.cpp's AMX kernels crash on processors
# with AMX, so they must never be in what the engine links or loads; this holds on any
# processor, since it reads the code instead of running it.
set -euo pipefail
amx='\b(ldtilecfg|sttilecfg|tileloadd|tileloaddt1|tilestored|tilerelease|tilezero|tdpbssd|tdpbsud|tdpbusd|tdpbuud|tdpbf16ps|tdpfp16ps)\b'

# This objdump must know the instructions, or the check would pass whatever the code.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'ldtilecfg (%%rax)\ntdpbssd %%tmm2, %%tmm1, %%tmm0\ntilerelease\n' >"$probe/amx.s"
as -o "$probe/amx.o" "$probe/amx.s"
if [ "$(objdump -d "$probe/amx.o" | grep -cE "$amx")" -ne 3 ]; then
  echo "objdump does not show AMX instructions: cannot check" >&2
  exit 1
fi

files=()
for a in "$@"; do
  if [ -d "$a" ]; then
    for f in "$a"/*.so "$a"/*.so.*; do [ -f "$f" ] && [ ! -L "$f" ] && files+=("$f"); done
  else
    files+=("$a")
  fi
done
[ ${#files[@]} -gt 0 ] || { echo "nothing to check" >&2; exit 1; }

status=0
for f in "${files[@]}"; do
  hits=$(objdump -d --no-show-raw-insn "$f" | grep -cE "$amx" || true)
  if [ "$hits" -gt 0 ]; then
    echo "AMX code in $f ($hits instructions)" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "no AMX code in ${#files[@]} files"
exit $status
