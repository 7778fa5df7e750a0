#!/usr/bin/env bash
# Cross-builds, for Windows x64, the static libpng, libjpeg, libFLAC, libogg and libvorbis that
# Debian's JUCE takes from the system, from Debian's own source packages (the same archive as this machine's apt sources).
# zlib comes from Debian's libz-mingw-w64-dev. The result is cached in build-windows-deps/prefix:
# a second run does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build-windows-deps"
prefix="$work/prefix"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"

if [ -f "$prefix/.complete-v3" ]; then
  exit 0
fi

rm -rf "$work"
mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/src" "$prefix"

# A private deb-src list mirroring the machine's own sources; the system's apt set-up is left alone.
# Some mirrors serve no sources for the security suite: then the release's own sources are used.
write_sources() {
  local skip=$1
  rm -f "$work/apt/sources/"*
  shopt -s nullglob
  for f in /etc/apt/sources.list.d/*.sources; do
    awk -v RS= -v ORS='\n\n' -v skip="$skip" 'skip == "" || $0 !~ skip' "$f" \
      | sed 's/^Types:.*$/Types: deb-src/' > "$work/apt/sources/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | { if [ -n "$skip" ]; then grep -v "$skip"; else cat; fi; } \
      > "$work/apt/sources/sources.list" || true
  fi
}
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources"
             -o Dir::State::Lists="$work/apt/lists" -o Debug::NoLocking=1)
fetch_sources() {
  write_sources "$1"
  apt-get "${apt_options[@]}" update -q
  (cd "$work/src" && rm -rf ./* && apt-get "${apt_options[@]}" source -q libpng1.6 libjpeg-turbo flac libogg libvorbis)
}
fetch_sources "" || fetch_sources "security"

cmake_cross=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DFERROWRECK_WINDOWS_PREFIX="$prefix")

png_source=$(find "$work/src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
cmake -S "$png_source" -B "$work/build-png" "${cmake_cross[@]}" \
      -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_USE_STATIC_LIBS=ON
cmake --build "$work/build-png" -j"$(nproc)" --target install

jpeg_source=$(find "$work/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
cmake -S "$jpeg_source" -B "$work/build-jpeg" "${cmake_cross[@]}" \
      -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF
cmake --build "$work/build-jpeg" -j"$(nproc)" --target install
# JUCE's JPEG loader also reads libjpeg's private header, and includes jpeglib.h inside a namespace
# after windows.h: jconfig.h must then still declare `boolean` (the same unsigned char as rpcndr.h's).
cp "$jpeg_source/jpegint.h" "$prefix/include/"
sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* always, also after windows.h */|' "$prefix/include/jconfig.h"

# The codecs the offline renderer reads and writes (FLAC, Ogg Vorbis).
cmake_static=("${cmake_cross[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
cmake -S "$(find "$work/src" -maxdepth 1 -type d -name 'libogg-*' | head -n 1)" -B "$work/build-ogg" \
      "${cmake_static[@]}" -DINSTALL_DOCS=OFF
cmake --build "$work/build-ogg" -j"$(nproc)" --target install
cmake -S "$(find "$work/src" -maxdepth 1 -type d -name 'libvorbis-*' | head -n 1)" -B "$work/build-vorbis" \
      "${cmake_static[@]}"
cmake --build "$work/build-vorbis" -j"$(nproc)" --target install
cmake -S "$(find "$work/src" -maxdepth 1 -type d -name 'flac-*' | head -n 1)" -B "$work/build-flac" \
      "${cmake_static[@]}" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
      -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DINSTALL_PKGCONFIG_MODULES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF \
      -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF  # both would need MinGW's libssp in every exe
cmake --build "$work/build-flac" -j"$(nproc)" --target install

touch "$prefix/.complete-v3"
echo "Windows libraries are in $prefix"
