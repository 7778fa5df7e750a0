#!/usr/bin/env bash
# Installs what is missing (as root), builds the standalone FerroWreck app and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" --target FerroWreck_Standalone -j"$(nproc)"

exec "$root/build/FerroWreck_artefacts/RelWithDebInfo/Standalone/FerroWreck" "$@"
