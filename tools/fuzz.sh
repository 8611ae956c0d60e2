#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for the given seconds.
#   tools/fuzz.sh SECONDS [fuzz_NAME ...]   (no names: every harness)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
build="$root/build/fuzz"
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g0" \
  -DKORVEL_BUILD_FUZZ=ON -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
  harnesses=()
  for name in "$@"; do harnesses+=("$build/fuzz/$name"); done
else
  cmake --build "$build" -j "$(nproc)" >/dev/null
  shopt -s nullglob
  harnesses=("$build"/fuzz/fuzz_*)
fi
for harness in "${harnesses[@]}"; do
  [ -x "$harness" ] || continue
  name=$(basename "$harness")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  echo "fuzz: $name for ${seconds}s" >&2
  "$harness" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) >"$build/$name.log" 2>&1 \
    || { tail -50 "$build/$name.log"; exit 1; }
  grep -E '^(Done|#[0-9]+ *DONE)' "$build/$name.log" | tail -1 >&2 || true
done
echo "fuzz: all harnesses ran clean" >&2
