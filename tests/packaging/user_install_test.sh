#!/usr/bin/env bash
# scripts/install-user.sh into a private HOME: the plugins land where hosts look per user (lilv's
# default path finds the LV2, a host-style load finds the VST3), the programs run, man finds the
# manual pages, the icons are square, and --remove leaves the HOME as it was, except for the
# settings and presets the user made, which stay.
# Usage: user_install_test.sh <build folder> <Vst3Probe> <LV2 URI> <ClapProbe>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
probe=$2
uri=$3
clap_probe=$4
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
source "$(dirname "$0")/checks.sh"

# Installed twice, as an update does.
HOME=$home FERROWRECK_BUILD=$build "$root/scripts/install-user.sh" >/dev/null
HOME=$home FERROWRECK_BUILD=$build "$root/scripts/install-user.sh" >/dev/null
check "lv2ls finds $uri in ~/.lv2" bash -c "env -u LV2_PATH HOME='$home' lv2ls | grep -qx '$uri'"
check "the VST3 in ~/.vst3 loads" "$probe" "$home/.vst3/FerroWreck.vst3"
check "the CLAP in ~/.clap loads and processes" "$clap_probe" "$home/.clap/FerroWreck.clap"
check "ferrowreck-render runs from ~/.local/bin" bash -c "'$home/.local/bin/ferrowreck-render' --help | grep -q Usage"
check "the app and its desktop entry are installed" \
  test -x "$home/.local/bin/ferrowreck" -a -f "$home/.local/share/applications/ferrowreck.desktop"
check "the factory presets are in ~/.vst3/presets and ~/.local/share/ferrowreck/presets" \
  test -f "$home/.vst3/presets/FerroWreck/FerroWreck/Dictaphone.vstpreset" -a -f "$home/.local/share/ferrowreck/presets/Dictaphone.state"
check "the app is stripped (a few MB, not 60)" test "$(stat -c %s "$home/.local/bin/ferrowreck")" -lt 20000000
pyimport="cd / && env -u PYTHONPATH HOME='$home' /usr/bin/python3 -c 'import ferrowreck; print(ferrowreck.__file__)'"
check "Debian's python3 imports ferrowreck from the user's site-packages in a fresh shell" \
  bash -c "$pyimport | grep -q '^$home/.local/lib/python3'"
check "the Python module is stripped too" \
  bash -c "test \$(stat -c %s '$home'/.local/lib/python3*/site-packages/ferrowreck/_ferrowreck*.so) -lt 20000000"
check "man finds both manual pages through the PATH" \
  bash -c "env -u MANPATH HOME='$home' PATH='$home/.local/bin:/usr/bin:/bin' man -w ferrowreck ferrowreck-render \
           | grep -c '^$home/.local/share/man/man1/' | grep -qx 2"
squares() {
  for size in 48 128 256; do
    [ "$(identify -format '%wx%h' "$home/.local/share/icons/hicolor/${size}x${size}/apps/ferrowreck.png")" = "${size}x${size}" ] || return 1
  done
}
check "the icon is in the hicolor theme at 48, 128 and 256 pixels, square" squares

# What the user made: settings, a state of their own beside the factory ones, a host's preset.
mine=("$home/.config/FerroWreck.settings" "$home/.local/share/ferrowreck/presets/My Sound.state"
      "$home/.vst3/presets/FerroWreck/FerroWreck/My Sound.vstpreset")
mkdir -p "$home/.config"
for f in "${mine[@]}"; do echo "mine" >"$f"; done

HOME=$home "$root/scripts/install-user.sh" --remove >/dev/null
left=$(find "$home" -type f | sort)
expected=$(printf '%s\n' "${mine[@]}" | sort)
check "--remove leaves only the user's own files (left: ${left:-none})" test "$left" = "$expected"
check "and python3 no longer finds ferrowreck" bash -c "! { $pyimport; } 2>/dev/null"

finish
