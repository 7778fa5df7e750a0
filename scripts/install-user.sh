#!/usr/bin/env bash
# Installs FerroWreck from the build (build/, see scripts/run.sh) for the current user only, where
# hosts and desktops look per user; no root needed:
#   ~/.vst3/FerroWreck.vst3, ~/.lv2/FerroWreck.lv2, ~/.clap/FerroWreck.clap, ~/.local/bin/ferrowreck
#   and ferrowreck-render,
#   their manual pages in ~/.local/share/man, the desktop entry, its icons and AppStream file in
#   ~/.local/share, the factory presets as VST3 presets in ~/.vst3/presets/FerroWreck/FerroWreck and
#   as state files in ~/.local/share/ferrowreck/presets, and the Python module ferrowreck in
#   Python's per-user site-packages (~/.local/lib/python3.11/site-packages).
# scripts/install-user.sh --remove takes exactly those away again: the files it installed are
# listed in ~/.local/share/ferrowreck/installed-files, so presets and settings of your own, in the
# same folders or elsewhere, stay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERROWRECK_BUILD:-$root/build}
manifest=$HOME/.local/share/ferrowreck/installed-files
metainfo=org.ferrowreck.FerroWreck.metainfo.xml

# Where Debian's python3 looks for a user's own modules.
user_site=$(/usr/bin/python3 -c 'import site; print(site.getusersitepackages())' 2>/dev/null || echo "$HOME/.local/lib/python3/site-packages")

# Folders that are ours as a whole (plugin bundles, the Python module), then files;
# "<from in the install>|<to>".
bundles=(
  "lib/vst3/FerroWreck.vst3|$HOME/.vst3/FerroWreck.vst3"
  "lib/lv2/FerroWreck.lv2|$HOME/.lv2/FerroWreck.lv2"
  "lib/python3/dist-packages/ferrowreck|$user_site/ferrowreck"
)
files=(
  "lib/ferrowreck/clap/FerroWreck.clap|$HOME/.clap/FerroWreck.clap"
  "bin/ferrowreck|$HOME/.local/bin/ferrowreck"
  "bin/ferrowreck-render|$HOME/.local/bin/ferrowreck-render"
  "share/man/man1/ferrowreck.1.gz|$HOME/.local/share/man/man1/ferrowreck.1.gz"
  "share/man/man1/ferrowreck-render.1.gz|$HOME/.local/share/man/man1/ferrowreck-render.1.gz"
  "share/applications/ferrowreck.desktop|$HOME/.local/share/applications/ferrowreck.desktop"
  "share/metainfo/$metainfo|$HOME/.local/share/metainfo/$metainfo"
  "share/doc/ferrowreck/copyright|$HOME/.local/share/doc/ferrowreck/copyright"
  "share/doc/ferrowreck/changelog.gz|$HOME/.local/share/doc/ferrowreck/changelog.gz"
)
for size in 16 24 32 48 64 128 256; do
  files+=("share/icons/hicolor/${size}x${size}/apps/ferrowreck.png|$HOME/.local/share/icons/hicolor/${size}x${size}/apps/ferrowreck.png")
done
# Folders whose files are ours one by one: a user's (or a host's) own presets live beside them.
preset_folders=(
  "share/vst3/presets/FerroWreck/FerroWreck|$HOME/.vst3/presets/FerroWreck/FerroWreck"
  "share/ferrowreck/presets|$HOME/.local/share/ferrowreck/presets"
)
# What earlier versions of this script installed and no longer do.
old_files=("$HOME/.local/share/icons/ferrowreck.png")

# Removes the folders above a removed file while they are empty, but never the standard ones.
remove_empty_parents() {
  local dir
  dir=$(dirname "$1")
  while true; do
    case "$dir" in
      "$HOME" | "$HOME/.local" | "$HOME/.local/bin" | "$HOME/.local/share" | "$HOME/.local/lib" | "$HOME/.vst3" | "$HOME/.lv2" | "$HOME/.clap" \
        | "$HOME/.local/share/icons" | "$HOME/.local/share/icons/hicolor" | "$HOME/.local/share/man" | /) return 0 ;;
    esac
    rmdir "$dir" 2>/dev/null || return 0
    dir=$(dirname "$dir")
  done
}

if [ "${1:-}" = "--remove" ]; then
  listed=()
  if [ -f "$manifest" ]; then
    mapfile -t listed <"$manifest"
  else
    # Installed before the list was kept: the fixed files and bundles only; presets stay.
    for entry in "${bundles[@]}" "${files[@]}"; do listed+=("${entry#*|}"); done
    echo "No list of installed files in $manifest: the factory presets are left where they are."
  fi
  for path in "${listed[@]}" "${old_files[@]}"; do
    case "$path" in "$HOME"/*) ;; *) continue ;; esac  # only ever below $HOME
    if [ -e "$path" ]; then
      rm -rf "$path"
      remove_empty_parents "$path"
    fi
  done
  rm -f "$manifest"
  remove_empty_parents "$manifest"
  echo "Removed FerroWreck from $HOME"
  exit 0
fi

if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "No build in $build: run scripts/run.sh (or build with CMake) first." >&2
  exit 1
fi

# Staged as the Debian package lays the files out (under /usr), then copied to where each belongs.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
DESTDIR="$staging" cmake --install "$build" --prefix /usr --strip >/dev/null
stage=$staging/usr

installed=()
for entry in "${bundles[@]}" "${files[@]}"; do
  from="$stage/${entry%%|*}"
  to="${entry#*|}"
  [ -e "$from" ] || continue  # a part this build left out (the Python module: FERROWRECK_PYTHON=OFF)
  mkdir -p "$(dirname "$to")"
  rm -rf "$to"
  cp -a "$from" "$to"
  installed+=("$to")
  echo "installed $to"
done
for entry in "${preset_folders[@]}"; do
  from="$stage/${entry%%|*}"
  to="${entry#*|}"
  mkdir -p "$to"
  for preset in "$from"/*; do
    cp -a "$preset" "$to/"
    installed+=("$to/$(basename "$preset")")
  done
  echo "installed the presets in $to"
done
for old in "${old_files[@]}"; do rm -f "$old"; done

# Keeps what a previous install listed too (a preset since renamed), so --remove still finds it.
if [ -f "$manifest" ]; then mapfile -t -O "${#installed[@]}" installed <"$manifest"; fi
mkdir -p "$(dirname "$manifest")"
printf '%s\n' "${installed[@]}" | sort -u >"$manifest"

case ":$PATH:" in
  *":$HOME/.local/bin:"*) ;;
  *) echo "Note: $HOME/.local/bin is not on your PATH; add it to run ferrowreck and ferrowreck-render by name." ;;
esac
