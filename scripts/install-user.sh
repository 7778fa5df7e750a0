#!/usr/bin/env bash
# Installs FerroWreck from the build (build/, see scripts/run.sh) for the current user only, where
# hosts and desktops look per user; no root needed:
#   ~/.vst3/FerroWreck.vst3, ~/.lv2/FerroWreck.lv2, ~/.local/bin/ferrowreck and ferrowreck-render,
#   the desktop entry and icon in ~/.local/share, the factory presets as VST3 presets in
#   ~/.vst3/presets/FerroWreck/FerroWreck and as state files in ~/.local/share/ferrowreck/presets.
# scripts/install-user.sh --remove takes exactly those away again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERROWRECK_BUILD:-$root/build}

targets=(
  "lib/vst3/FerroWreck.vst3|$HOME/.vst3/FerroWreck.vst3"
  "lib/lv2/FerroWreck.lv2|$HOME/.lv2/FerroWreck.lv2"
  "bin/ferrowreck|$HOME/.local/bin/ferrowreck"
  "bin/ferrowreck-render|$HOME/.local/bin/ferrowreck-render"
  "share/applications/ferrowreck.desktop|$HOME/.local/share/applications/ferrowreck.desktop"
  "share/pixmaps/ferrowreck.png|$HOME/.local/share/icons/ferrowreck.png"
  "share/doc/ferrowreck/copyright|$HOME/.local/share/doc/ferrowreck/copyright"
  "share/vst3/presets/FerroWreck/FerroWreck|$HOME/.vst3/presets/FerroWreck/FerroWreck"
  "share/ferrowreck/presets|$HOME/.local/share/ferrowreck/presets"
)

if [ "${1:-}" = "--remove" ]; then
  for entry in "${targets[@]}"; do
    rm -rf "${entry#*|}"
  done
  rmdir "$HOME/.local/share/doc/ferrowreck" "$HOME/.local/share/ferrowreck" \
        "$HOME/.vst3/presets/FerroWreck" "$HOME/.vst3/presets" 2>/dev/null || true
  echo "Removed FerroWreck from $HOME"
  exit 0
fi

if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "No build in $build: run scripts/run.sh (or build with CMake) first." >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" --strip >/dev/null

for entry in "${targets[@]}"; do
  from="$stage/${entry%%|*}"
  to="${entry#*|}"
  mkdir -p "$(dirname "$to")"
  rm -rf "$to"
  cp -a "$from" "$to"
  echo "installed $to"
done

case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "Note: $HOME/.local/bin is not on your PATH; add it to run ferrowreck and ferrowreck-render by name." ;;
esac
