#!/usr/bin/env bash
# Sets up, builds (release) and runs the sample host. Without arguments it runs
# a small demonstration on a bundled sample.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target korvel -j "$(nproc)" >/dev/null
if [ $# -eq 0 ]; then
  exec "$root/tools/korvel/demo.sh" "$build/korvel" "$root/assets"
fi
exec "$build/korvel" --assets "$root/assets" "$@"
