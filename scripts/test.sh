#!/usr/bin/env bash
# Installs what is missing (as root), builds everything and runs the whole test suite:
#   1. the main build (plugin formats, tests, benchmark, tools) and all its CTest tests (the
#      plugins in Ardour (headless and in its window), jalv and lv2apply, and our validator, among them);
#      (the unit tests run with RealtimeSanitizer's runtime, the soak runs a short version);
#   2. a clang 19 build: the tests again under AddressSanitizer + UndefinedBehaviourSanitizer, and
#      the saved-state and preset-file fuzzers (libFuzzer) for a minute each;
#   3. the concurrency tests under ThreadSanitizer;
#   4. the Windows x64 build (cross-compiled, Release), its tests and the validator on its VST3
#      under wine, its version resource and manifest, a smoke run of FerroWreck.exe, and the exe
#      with real audio (wine's ALSA driver on JACK, measured by the main build's tone probe).
# Each build tree compiles JUCE once; ccache makes later runs cheap.
# Run with sudo, it installs as root and then builds and tests as the user who ran sudo.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
. "$root/scripts/as-invoking-user.sh"

stage() { echo "== $1 (${SECONDS} s since start)"; }

"$root/scripts/install-deps.sh"
as_invoking_user "$0" "$@"

stage "main build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROWRECK_TESTS=ON -DFERROWRECK_BENCHMARKS=ON
cmake --build "$root/build" -j"$jobs"

stage "clang build: AddressSanitizer + UBSan, fuzzers"
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$root/build-clang" -DCMAKE_BUILD_TYPE=Debug \
      "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" \
      -DFERROWRECK_SANITIZER=address -DFERROWRECK_FUZZERS=ON \
      -DFERROWRECK_PLUGIN_FORMATS=OFF -DFERROWRECK_BENCHMARKS=OFF -DFERROWRECK_TOOLS=OFF
cmake --build "$root/build-clang" --target FerroWreckTests StateFuzzer SettingsStateFuzzer VstPresetFuzzer -j"$jobs"

stage "ThreadSanitizer build"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROWRECK_SANITIZER=thread \
      -DFERROWRECK_PLUGIN_FORMATS=OFF -DFERROWRECK_BENCHMARKS=OFF -DFERROWRECK_TOOLS=OFF
cmake --build "$root/build-tsan" --target FerroWreckTests -j"$jobs"

stage "Windows x64 cross-build"
"$root/scripts/build-windows-deps.sh"
cmake -S "$root" -B "$root/build-windows" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
      -DFERROWRECK_BENCHMARKS=OFF -DFERROWRECK_TOOLS=OFF -DFERROWRECK_JACK_PROBE="$root/build/tests/JackToneProbe" \
      -DFERROWRECK_PRESET_FILES="$root/build/presets"
cmake --build "$root/build-windows" -j"$jobs"

stage "tests"
status=0
ASAN_OPTIONS=detect_leaks=1 \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizers/ubsan.supp" \
    "$root/build-clang/tests/FerroWreckTests" --gtest_brief=1 || status=1
ctest --test-dir "$root/build-clang" -L fuzz --output-on-failure || status=1
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$root/build-tsan/tests/FerroWreckTests" --gtest_filter='Concurrency*' --gtest_brief=1 || status=1
ctest --test-dir "$root/build-windows" --output-on-failure || status=1
ctest --test-dir "$root/build" --output-on-failure || status=1
stage "done"
exit $status
