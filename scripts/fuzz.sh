#!/usr/bin/env bash
# Runs a saved-state fuzzer for longer than CI does, on every core, and prints how many inputs it
# tried, the coverage it reached and what it found.
#   scripts/fuzz.sh [--fast] [state|settings|preset] [seconds, default 3600] [workers, default: number of cores]
# Builds the clang tree (build-clang, as scripts/test.sh does: AddressSanitizer + UBSan, Debug -O1)
# if needed. --fast uses a tree of its own (build-fuzz: optimised -O2 without JUCE's link-time
# optimisation, which needs a newer archiver than Debian's default; no sanitizer, so many times more
# inputs a second; a crash or a broken invariant still stops it, a read past a buffer does not, so
# at the end every input the run kept is replayed through the sanitizer build, build-clang);
# reproduce its findings in build-clang. New corpus entries go to <tree>/tests/fuzz/corpus/<fuzzer>/,
# findings to <tree>/tests/fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=build-clang
if [ "${1:-}" = "--fast" ]; then
  tree=build-fuzz
  shift
fi
which=${1:-state}
seconds=${2:-3600}
workers=${3:-$(nproc)}

case "$which" in
  state)    fuzzer=StateFuzzer ;;
  settings) fuzzer=SettingsStateFuzzer ;;
  preset)   fuzzer=VstPresetFuzzer ;;
  *) echo "usage: $0 [--fast] [state|settings|preset] [seconds] [workers]" >&2; exit 2 ;;
esac

configure() {
  [ -f "$root/$1/CMakeCache.txt" ] && return
  if [ "$1" = build-fuzz ]; then
    CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$root/$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DFERROWRECK_FUZZERS=ON -DFERROWRECK_TESTS=ON \
          -DFERROWRECK_PLUGIN_FORMATS=OFF -DFERROWRECK_BENCHMARKS=OFF -DFERROWRECK_TOOLS=OFF
  else
    CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$root/$1" -DCMAKE_BUILD_TYPE=Debug \
          "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" \
          -DFERROWRECK_SANITIZER=address -DFERROWRECK_FUZZERS=ON \
          -DFERROWRECK_PLUGIN_FORMATS=OFF -DFERROWRECK_BENCHMARKS=OFF -DFERROWRECK_TOOLS=OFF
  fi
}
configure "$tree"
cmake --build "$root/$tree" --target "$fuzzer" -j"$(nproc)"

corpus_name=$(echo "$fuzzer" | tr '[:upper:]' '[:lower:]')
corpus="$root/$tree/tests/fuzz/corpus/$corpus_name"
findings="$root/$tree/tests/fuzz/findings/$corpus_name"
logs=$(mktemp -d)
mkdir -p "$corpus" "$findings"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/sanitizers/ubsan.supp"

# Independent workers sharing one corpus folder: each picks up what the others add. Inputs stay
# under 2 KiB (a saved state is a few hundred bytes), which keeps each run quick.
pids=()
for w in $(seq 1 "$workers"); do
  "$root/$tree/tests/fuzz/$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -rss_limit_mb=4096 -max_len=2048 -reload=30 -seed="$w" -dict="$root/tests/fuzz/state.dict" \
      -artifact_prefix="$findings/" "$corpus" "$root/tests/fuzz/corpus/$corpus_name" \
      > "$logs/worker$w.log" 2>&1 &
  pids+=($!)
done

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

total=0
for w in $(seq 1 "$workers"); do
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$logs/worker$w.log" | awk '{print $2}' || true)
  total=$((total + ${runs:-0}))
  grep -E '^(==[0-9]+==ERROR|SUMMARY|invariant broken)' "$logs/worker$w.log" || true
done

echo "$fuzzer: $total inputs in ${seconds} s on $workers workers; corpus $(ls "$corpus" | wc -l) entries"
for w in $(seq 1 "$workers"); do
  echo "worker $w, last status: $(grep -E '^#[0-9]+' "$logs/worker$w.log" | tail -1)"
done
if [ "$tree" = build-fuzz ]; then
  # Without a sanitizer an input may read past a buffer unnoticed: replay what the run kept
  # (every input that reached new code) through AddressSanitizer and UBSan.
  configure build-clang > /dev/null
  cmake --build "$root/build-clang" --target "$fuzzer" -j"$(nproc)" > /dev/null
  if ! (cd "$findings" && "$root/build-clang/tests/fuzz/$fuzzer" -runs=0 -timeout=10 -rss_limit_mb=4096 \
          "$corpus" > "$logs/replay.log" 2>&1); then
    status=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY)' "$logs/replay.log" || true
  fi
  echo "replayed $(grep -o 'Done [0-9]* runs' "$logs/replay.log" || echo '0 runs') kept inputs through the sanitizer build"
fi

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "findings (reproduce with $tree/tests/fuzz/$fuzzer FILE, or in build-clang):"
  ls "$findings"
  echo "worker logs: $logs"
  exit 1
fi
echo "nothing found"
rm -rf "$logs"
