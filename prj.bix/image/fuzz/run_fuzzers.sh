#!/usr/bin/env bash
# Builds the reader fuzz targets with clang and runs each of them in the
# background for SECONDS (default 600), seeded with the shared test images of
# its format (files under 400 KB, so that each run stays quick). Corpora and
# logs go to OUT (default /tmp/bix-fuzz); a crash leaves crash-* files there.
#   prj.bix/image/fuzz/run_fuzzers.sh [SECONDS] [OUT]
set -euo pipefail
seconds="${1:-600}"
out="${2:-/tmp/bix-fuzz}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
testdata="$root/../shared/testdata"
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLANTERN_SANITIZE=ON -DLANTERN_FUZZ=ON -DLANTERN_TESTS=OFF -DLANTERN_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target tiff_reader_fuzz jpeg_reader_fuzz png_reader_fuzz

declare -A patterns=([tiff]='*.tif*' [jpeg]='*.jp*g' [png]='*.png')
pids=()
for kind in tiff jpeg png; do
  mkdir -p "$out/$kind/corpus" "$out/$kind/seeds"
  find "$testdata" -type f -iname "${patterns[$kind]}" -size -400k -exec cp {} "$out/$kind/seeds/" \;
  (
    cd "$out/$kind"
    exec env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/prj.bix/image/fuzz/${kind}_reader_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=30 -print_final_stats=1 corpus seeds >log.txt 2>&1
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for kind in tiff jpeg png; do
  echo "== $kind: $(grep -c . "$out/$kind/log.txt") log lines"
  grep -E '^(Done|==[0-9]+==ERROR|SUMMARY)|stat::(number_of_executed_units|new_units_added|peak_rss_mb)' \
    "$out/$kind/log.txt" || true
done
ls "$out"/*/crash-* "$out"/*/leak-* "$out"/*/oom-* "$out"/*/timeout-* 2>/dev/null && status=1
exit $status
