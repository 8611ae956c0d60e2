#!/usr/bin/env bash
# Demonstration run by ./run.sh without arguments: the format catalogue, then
# a real Sponge schematic (the sample house shipped with the prismarine-schematic
# package that the setup installs) inspected, converted to Schematic and placed
# into a new .mcworld in a temporary folder.
# Usage: demo.sh KORVEL_BINARY ASSETS_DIR
set -euo pipefail
korvel=${1:?usage: demo.sh KORVEL_BINARY ASSETS_DIR}
assets=${2:?usage: demo.sh KORVEL_BINARY ASSETS_DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)

echo "korvel_shared format catalogue (caps: bit 0 reader, bit 1 writer)"
"$korvel" --assets "$assets" formats

sample="$root/tests/node/node_modules/prismarine-schematic/test/schematics/smallhouse1.schem"
if [ ! -f "$sample" ]; then
  echo "sample not installed ($sample); run tools/setup.sh" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo
echo "== info $(basename "$sample")"
"$korvel" --assets "$assets" info "$sample"
echo
echo "== convert to Schematic"
"$korvel" --assets "$assets" convert "$sample" Schematic "$work/smallhouse1.schematic"
"$korvel" --assets "$assets" info "$work/smallhouse1.schematic"
echo
echo "== place into a new world archive at chunk (0, 0), subchunk 0"
"$korvel" --assets "$assets" place "$sample" "$work/demo.mcworld" 0 0 0
"$korvel" --assets "$assets" info "$work/demo.mcworld"
