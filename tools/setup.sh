#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing, and
# prepares the mapping assets. Safe to run again.
#   tools/setup.sh [packages|assets]   (no step: both, packages first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
step=${1:-all}

install_packages() {
  packages=(build-essential cmake ninja-build pkg-config zlib1g-dev libbrotli-dev nlohmann-json3-dev libsimdjson-dev
    libleveldb-dev libsnappy-dev libmd-dev libisal-dev libgtest-dev libgmock-dev libbenchmark-dev
    python3 python3-plyvel unzip zip brotli nodejs npm)
  if [ "${KORVEL_WITH_CLANG:-0}" = 1 ]; then packages+=(clang libclang-rt-14-dev lld); fi

  missing=()
  for p in "${packages[@]}"; do
    if [ "$p" = nodejs ] || [ "$p" = npm ]; then
      command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue
    fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi

  # npm packages of the asset generator and of the test cross-checks, from their lock
  # files; again when a lock file is newer than the install it made.
  for dir in "$root/tools/assets" "$root/tests/node"; do
    if [ -f "$dir/package-lock.json" ] && { [ ! -d "$dir/node_modules" ] \
         || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; }; then
      (cd "$dir" && npm ci --silent --no-audit --no-fund)
    fi
  done
}

generate_assets() {
  # Mapping assets: generated when missing or older than the generator and its lock file.
  generator="$root/tools/assets/generate.js"
  stamp="$root/assets/manifest.json"
  if [ -f "$generator" ]; then
    if [ ! -f "$stamp" ] || [ "$generator" -nt "$stamp" ] || [ "$root/tools/assets/package-lock.json" -nt "$stamp" ] \
       || [ -n "$(find "$root/tools/assets" \( -name '*.js' -o -path '*/game-data/*' \) -not -path '*/node_modules/*' \
               -newer "$stamp" -print -quit)" ]; then
      report="$root/build/asset_generator_report.txt"
      mkdir -p "$root/build"
      echo "setup: generating mapping assets (report: $report)" >&2
      node "$generator" "$root/assets" >"$report" 2>&1 || { tail -20 "$report" >&2; exit 1; }
    fi
  fi
}

case "$step" in
  packages) install_packages ;;
  assets) generate_assets ;;
  all) install_packages; generate_assets ;;
  *) echo "setup: unknown step $step (packages, assets)" >&2; exit 2 ;;
esac
