#!/usr/bin/env bash
# Installs what is missing (asking for root through sudo only for that), builds the standalone
# FerroWreck app as the user and starts it. `cmake --build build` then builds the plugins, the
# renderer and the Python module in the same tree.
#   ./scripts/run.sh            or     sudo ./scripts/run.sh   (the same: it builds as you)
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/as-invoking-user.sh"

"$root/scripts/install-deps.sh" --app
as_invoking_user "$0" "$@"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROWRECK_TESTS=OFF -DFERROWRECK_BENCHMARKS=OFF
cmake --build "$root/build" --target FerroWreck_Standalone -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

exec "$root/build/FerroWreck_artefacts/RelWithDebInfo/Standalone/FerroWreck" "$@"
