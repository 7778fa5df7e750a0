#!/usr/bin/env bash
# Builds the Debian packages (ferrowreck and python3-ferrowreck) from a build tree, installs them on this machine with apt, checks what a
# user would meet (lv2ls and GStreamer find the LV2, a host-style load of the installed VST3 works, `ferrowreck`
# opens its window, `ferrowreck-render` runs, `man` finds both pages), then removes and purges it and
# checks that none of its files remain and that the user's own settings and presets do. Installing needs root: run by anyone else, it says so and is skipped (status 77).
# Usage: deb_package_test.sh <build folder> <Vst3Probe> <LV2 URI> <ClapProbe>
set -euo pipefail
build=$(cd "$1" && pwd)
probe=$2
uri=$3
clap_probe=$4

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
for package in ferrowreck python3-ferrowreck; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "FAILED: a $package package is installed already; this test will not replace it"
    exit 1
  fi
done

work=$(mktemp -d)
installed=0
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "$installed" -eq 1 ]; then DEBIAN_FRONTEND=noninteractive apt-get remove -y -q ferrowreck python3-ferrowreck >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/checks.sh"

make_deb "$build" "$work/packages"
echo "built $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB) and $(basename "$python_deb") ($(du -k "$python_deb" | cut -f1) KiB)"
check "the plugins' package needs no Python, and the module's brings numpy" \
  bash -c "! dpkg-deb -f '$deb' Depends | grep -q python && dpkg-deb -f '$python_deb' Depends | grep -q 'python3-numpy'"

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" "$python_deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
installed=1
mapfile -t files < <(dpkg -L ferrowreck python3-ferrowreck | while read -r f; do [ -f "$f" ] && echo "$f"; done)
echo "installed ${#files[@]} files"

for f in /usr/bin/ferrowreck /usr/bin/ferrowreck-render /usr/lib/vst3/FerroWreck.vst3/Contents/x86_64-linux/FerroWreck.so \
         /usr/lib/lv2/FerroWreck.lv2/manifest.ttl /usr/lib/clap/FerroWreck.clap /usr/share/applications/ferrowreck.desktop \
         /usr/share/doc/ferrowreck/copyright /usr/share/doc/python3-ferrowreck/copyright \
         /usr/lib/python3/dist-packages/ferrowreck/py.typed; do
  check "$f is installed" test -f "$f"
done
check "the desktop entry is valid and in the audio menu" \
  bash -c "grep -qx 'Categories=AudioVideo;Audio;' /usr/share/applications/ferrowreck.desktop \
           && { ! command -v desktop-file-validate >/dev/null || desktop-file-validate /usr/share/applications/ferrowreck.desktop; }"
check "the licences of the embedded fonts and JUCE are shipped" \
  bash -c "grep -q 'Bebas Neue' /usr/share/doc/ferrowreck/copyright && grep -q 'Comic Neue' /usr/share/doc/ferrowreck/copyright \
           && grep -q 'Raw Material Software' /usr/share/doc/ferrowreck/copyright"
check "lv2ls finds $uri (system path only)" bash -c "env -u LV2_PATH HOME='$work' lv2ls | grep -qx '$uri'"
check "the installed VST3 loads as a host loads it" "$probe" /usr/lib/vst3/FerroWreck.vst3
check "the installed CLAP loads and processes as a host does it" "$clap_probe" /usr/lib/clap/FerroWreck.clap
check "GStreamer's lv2 element wraps the installed LV2 (a registry of its own, system path only)" \
  bash -c "env -u LV2_PATH HOME='$work' GST_REGISTRY='$work/gst-registry.bin' gst-inspect-1.0 ferrowreck-org-plugins-ferrowreck \
           | grep -q 'lowpass'"
check "ferrowreck-render runs from the PATH" bash -c "ferrowreck-render --help | grep -q 'Usage: ferrowreck-render'"
check "Debian's python3 imports ferrowreck in a fresh shell, and it wrecks" \
  bash -c "cd / && env -u PYTHONPATH HOME='$work' /usr/bin/python3 -c 'import numpy, ferrowreck; print(ferrowreck.FerroWreck(wow=3, seed=1)(numpy.zeros(4096, numpy.float32), 48000).shape)' | grep -qx '(4096,)'"
check "man ferrowreck-render and man ferrowreck show the installed pages" \
  bash -c "MANWIDTH=200 man ferrowreck-render 2>/dev/null | grep -q -- '--save-vstpreset' \
           && MANWIDTH=200 man ferrowreck 2>/dev/null | grep -q 'FerroWreck.settings' \
           && test \"\$(man -w ferrowreck-render)\" = /usr/share/man/man1/ferrowreck-render.1.gz"
check "the factory presets are installed where VST3 hosts and the app's users look, and load" \
  bash -c "test \$(ls /usr/share/vst3/presets/FerroWreck/FerroWreck/*.vstpreset | wc -l) -eq 12 \
           && test \$(ls /usr/share/ferrowreck/presets/*.state | wc -l) -eq 12 \
           && ferrowreck-render --quiet --state '/usr/share/vst3/presets/FerroWreck/FerroWreck/Worn Cassette.vstpreset' --save-state '$work/a.state' \
           && ferrowreck-render --quiet --preset 'worn cassette' --save-state '$work/b.state' && cmp '$work/a.state' '$work/b.state'"

# The app, started from the PATH under a virtual display, opens its window.
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
mkdir -p "$work/home"
sleep 1
DISPLAY=$display HOME="$work/home" ferrowreck >"$work/app.log" 2>&1 &
app_pid=$!
window_opened() {
  for _ in $(seq 1 60); do
    if DISPLAY=$display xdotool search --onlyvisible --name '^FerroWreck$' >/dev/null 2>&1; then return 0; fi
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}
check "ferrowreck opens its window" window_opened
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=

# What the user made: the app's settings, a state saved in their home, and a preset of their own
# where VST3 hosts keep a user's presets.
settings=$work/home/.config/FerroWreck.settings
[ -f "$settings" ] || { mkdir -p "$(dirname "$settings")"; echo '<?xml version="1.0"?><PROPERTIES/>' >"$settings"; }
mine=("$settings" "$work/home/My Sound.state" "$work/home/.vst3/presets/FerroWreck/FerroWreck/My Sound.vstpreset")
ferrowreck-render --quiet --preset dictaphone --save-state "${mine[1]}"
mkdir -p "$(dirname "${mine[2]}")"
ferrowreck-render --quiet --preset dictaphone --save-vstpreset "${mine[2]}"
sums=$(md5sum "${mine[@]}")

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q ferrowreck python3-ferrowreck >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
dpkg --purge ferrowreck python3-ferrowreck >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
installed=0
left=()
for f in "${files[@]}"; do [ -e "$f" ] && left+=("$f"); done
check "apt-get remove and purge leave none of its ${#files[@]} files (left: ${left[*]:-none})" test "${#left[@]}" -eq 0
check "and no plugin folders" bash -c "! test -e /usr/lib/vst3/FerroWreck.vst3 && ! test -e /usr/lib/lv2/FerroWreck.lv2 && ! test -e /usr/lib/clap/FerroWreck.clap"
check "and python3 no longer finds ferrowreck" \
  bash -c "cd / && ! env -u PYTHONPATH /usr/bin/python3 -c 'import ferrowreck' 2>/dev/null && ! test -e /usr/lib/python3/dist-packages/ferrowreck"
unchanged() { [ "$(md5sum "${mine[@]}" 2>&1)" = "$sums" ]; }
check "and the user's settings, saved state and own preset are there, unchanged" unchanged

finish
