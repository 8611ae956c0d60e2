#!/usr/bin/env bash
# Sets up, builds the whole project under AddressSanitizer and UBSan and runs
# the test suite. With clang present, one clang build serves the tests and the
# fuzz harnesses (the library compiles once), and each harness runs briefly;
# otherwise g++ builds the tests and the harnesses are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/setup.sh" packages
# Only the tests read the mapping assets: they are generated while the build runs.
"$root/tools/setup.sh" assets &
assets=$!
trap 'wait "$assets" 2>/dev/null || true' EXIT
python3 "$root/tools/check_layers.py"
jobs=$(nproc)
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_SANITIZE=ON -DKORVEL_PROGRAMS_UNOPTIMIZED=ON
  # -O1 with line tables keeps sanitizer reports readable and the build short.
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
  # Files compile in batches; the benchmarks build in a Release tree of their own.
  -DKORVEL_UNITY_BUILD=ON -DKORVEL_BUILD_BENCH=OFF
  # The assets are generated while this builds; the install test checks them.
  -DKORVEL_ASSETS_FROM_BUILD=ON)
if command -v clang++ >/dev/null 2>&1; then
  build="$root/build/test-clang"
  configure+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVEL_BUILD_FUZZ=ON)
  if command -v ld.lld >/dev/null 2>&1; then
    configure+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
  fi
else
  build="$root/build/test"
fi
[ -f "$build/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 || configure+=(-G Ninja)
command -v ccache >/dev/null 2>&1 && configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
wait "$assets"
trap - EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
if [ -d "$build/fuzz" ] && [ "${KORVEL_SKIP_FUZZ:-0}" != 1 ]; then
  KORVEL_FUZZ_BUILD="$build" "$root/tools/fuzz.sh" 2
fi
