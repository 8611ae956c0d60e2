#!/usr/bin/env bash
# Demonstration run by ./run.sh without arguments: korvel's view of the format
# catalogue, with the capability bits each format offers.
# Usage: demo.sh KORVEL_BINARY ASSETS_DIR
set -euo pipefail
korvel=${1:?usage: demo.sh KORVEL_BINARY ASSETS_DIR}
assets=${2:?usage: demo.sh KORVEL_BINARY ASSETS_DIR}

echo "korvel_shared format catalogue (caps: bit 0 reader, bit 1 writer)"
"$korvel" --assets "$assets" formats
