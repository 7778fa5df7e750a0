#!/usr/bin/env bash
# The full soak: one hour of hostile audio and automation per sample rate (about two minutes on
# one core of a current machine). Needs the main build (scripts/test.sh or scripts/run.sh).
#   scripts/soak.sh [audio seconds per rate, default 3600] [seed, default 1]
#   scripts/soak.sh --replay FILE     replays a record that a failing run wrote (same output exactly)
# A failing rate writes its record to the current folder and prints the replay command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" --target FerroWreckSoak -j"$(nproc)"
if [[ "${1:-}" == "--replay" ]]; then
    exec "$root/build/tests/FerroWreckSoak" --replay "${2:?the record file to replay}"
fi
exec "$root/build/tests/FerroWreckSoak" --audio-seconds "${1:-3600}" --seed "${2:-1}"
