#!/usr/bin/env bash
# The Debian packages as a distribution reviews them: lintian finds nothing (its pedantic tags
# included, but for those listed below with the reason), the AppStream file and the desktop entry
# validate, the icons are square PNGs of their folder's size, the manual pages format without a
# warning and the renderer's names every option its --help does, and the changelog starts with this
# version. Needs no root: the package is only built and unpacked.
# Usage: package_conventions_test.sh <build folder> <version>
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/checks.sh"

make_deb "$build" "$work/packages"
tree=$work/tree
dpkg-deb -x "$deb" "$tree"

# Pedantic tags we keep, each with its reason:
#   repeated-path-segment: VST3 hosts look for presets in presets/<vendor>/<plugin>, and our
#   vendor and plugin are both called FerroWreck.
allowed='^P: ferrowreck: repeated-path-segment FerroWreck \[usr/share/vst3/presets/FerroWreck/FerroWreck/\]$'
lintian --display-info --pedantic --display-experimental "$deb" "$python_deb" >"$work/lintian.txt" 2>&1 || true
grep -E '^[EWIPX]: ' "$work/lintian.txt" | grep -Ev "$allowed" >"$work/tags.txt" || true
cat "$work/tags.txt"
check "lintian $(lintian --version | cut -d' ' -f2) reports nothing on either package beyond the kept pedantic tag" \
  test ! -s "$work/tags.txt"

metainfo=$tree/usr/share/metainfo/org.ferrowreck.FerroWreck.metainfo.xml
check "the AppStream file validates" appstreamcli validate --no-net "$metainfo"
check "its newest release is $version" grep -q "<release version=\"$version\"" "$metainfo"
check "the desktop entry validates" desktop-file-validate "$tree/usr/share/applications/ferrowreck.desktop"

icons_are_square() {
  local found=0 icon size
  for icon in "$tree"/usr/share/icons/hicolor/*/apps/ferrowreck.png; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    [ "$(identify -format '%m %wx%h' "$icon")" = "PNG $size" ] || { echo "  $icon is not a PNG of $size"; return 1; }
    found=$((found + 1))
  done
  for size in 48x48 128x128 256x256; do
    [ -f "$tree/usr/share/icons/hicolor/$size/apps/ferrowreck.png" ] || { echo "  no $size icon"; return 1; }
  done
  [ "$found" -ge 3 ]
}
check "the icons are square PNGs of their folder's size, 48, 128 and 256 among them" icons_are_square
check "no icon outside the theme" test ! -e "$tree/usr/share/pixmaps"

man_quiet() {
  local page warnings
  for page in "$tree"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "  $page: $warnings"; return 1; }
  done
}
check "both manual pages format without a warning" man_quiet
names_every_option() {
  local page option missing=()
  page=$(MANWIDTH=200 man -l "$tree/usr/share/man/man1/ferrowreck-render.1.gz" 2>/dev/null)
  for option in $("$tree/usr/bin/ferrowreck-render" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    grep -qe "$option" <<<"$page" || missing+=("$option")
  done
  [ "${#missing[@]}" -eq 0 ] || { echo "  missing: ${missing[*]}"; return 1; }
}
check "the renderer's manual page names every option of its --help" names_every_option
check "the changelog starts with $version" \
  bash -c "zcat '$tree/usr/share/doc/ferrowreck/changelog.gz' | head -1 | grep -qx 'ferrowreck ($version) unstable; urgency=medium'"

finish
