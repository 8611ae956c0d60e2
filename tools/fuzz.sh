#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for the given seconds,
# as many at once as there are cores.
#   tools/fuzz.sh SECONDS [fuzz_NAME ...]   (no names: every harness)
# KORVEL_FUZZ_BUILD names an already configured clang build with the harnesses
# (the suite's own build); otherwise build/fuzz is configured here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
build="${KORVEL_FUZZ_BUILD:-$root/build/fuzz}"
if [ -z "${KORVEL_FUZZ_BUILD:-}" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g0" \
    -DKORVEL_BUILD_FUZZ=ON -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF -DKORVEL_INSTALL_ASSETS=OFF >/dev/null
fi
if [ $# -gt 0 ]; then
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
  harnesses=()
  for name in "$@"; do harnesses+=("$build/fuzz/$name"); done
else
  cmake --build "$build" -j "$(nproc)" >/dev/null
  shopt -s nullglob
  harnesses=("$build"/fuzz/fuzz_*)
fi

# A small quarantine, unless the caller chose one: inputs are small and
# independent, so a use after free still shows within its own input, while the
# default 256 MiB made nearly every allocation touch fresh pages, which under
# the sanitizers cost most of each run.
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

run_harness() {
  local harness=$1 name corpus seeds
  name=$(basename "$harness")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  echo "fuzz: $name for ${seconds}s" >&2
  if ! "$harness" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus" \
       $( [ -d "$seeds" ] && echo "$seeds" ) >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED" >&2
    tail -50 "$build/$name.log" >&2
    return 1
  fi
  echo "fuzz: $name $(grep -E '^(Done|#[0-9]+ *DONE)' "$build/$name.log" | tail -1)" >&2
}

failed=0
running=0
for harness in "${harnesses[@]}"; do
  # Only programs: CMake can leave a folder of the same prefix beside them.
  [ -f "$harness" ] && [ -x "$harness" ] || continue
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_harness "$harness" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" = 0 ] || { echo "fuzz: a harness failed" >&2; exit 1; }
echo "fuzz: all harnesses ran clean" >&2
