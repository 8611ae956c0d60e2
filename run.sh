#!/usr/bin/env bash
# Sets up, builds (release) and runs the sample host. Without arguments it runs
# a small demonstration on a bundled sample.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/setup.sh"
build="$root/build/release"
# A new build folder uses Ninja, whose "[n/N]" lines show how far the build has
# got; an existing one keeps the generator it was made with.
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then export CMAKE_GENERATOR=Ninja; fi
echo "run.sh: building korvel (release) in $build; a first build takes a few minutes" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF >/dev/null
# The build's lines go to standard error, so that korvel's own output stays alone on standard output.
cmake --build "$build" --target korvel -j "$(nproc)" >&2
if [ $# -eq 0 ]; then
  exec "$root/tools/korvel/demo.sh" "$build/korvel" "$root/assets"
fi
exec "$build/korvel" --assets "$root/assets" "$@"
