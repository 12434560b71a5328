#!/usr/bin/env bash
# Rebuilds the embedded orientation model from scratch: renders the training,
# validation and test pages, trains, and writes the model text that the
# recogniser embeds (prj.bix/bixrectxt/src/embedded_model.b64).
#   prj.bix/bixrectxt/train/train_model.sh [WORKDIR]
# Seeds are fixed, so a rerun on the same Debian release gives the same bytes.
# Rendering needs Ghostscript and the fonts below (training only, not CI):
#   apt-get install -y -o DPkg::Lock::Timeout=600 ghostscript fonts-urw-base35 \
#     fonts-dejavu-core fonts-dejavu-extra fonts-liberation fonts-noto-mono
# Four threads; about a quarter of an hour on a shared machine.
set -euo pipefail
work="${1:-/tmp/orient-train}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$root/build/train"
tools="$build/prj.bix/bixrectxt/train"
texts=(/usr/share/common-licenses/{GPL-3,Apache-2.0,Artistic,MPL-2.0,GFDL-1.3,LGPL-2.1,CC0-1.0})

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLANTERN_TRAIN=ON \
  -DLANTERN_TESTS=OFF -DLANTERN_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target orient_sample_gen orient_trainer

mkdir -p "$work/test-pages"
"$tools/orient_sample_gen" --split train --pages-per-font 16 --threads 4 --seed 31 --out "$work/train.bin" "${texts[@]}"
"$tools/orient_sample_gen" --split val --pages-per-font 8 --threads 4 --seed 31 --out "$work/val.bin" "${texts[@]}"
"$tools/orient_sample_gen" --split test --pages-per-font 8 --threads 4 --seed 31 --out "$work/test.bin" \
  --dump "$work/test-pages" "${texts[@]}"
"$tools/orient_trainer" --train "$work/train.bin" --val "$work/val.bin" --test "$work/test.bin" \
  --epochs 6 --seed 31 --threads 1 --bias-shift 0.5 --out "$work/model.b64" | tee "$work/training.log"
cp "$work/model.b64" "$root/prj.bix/bixrectxt/src/embedded_model.b64"
echo "model written to prj.bix/bixrectxt/src/embedded_model.b64; held-out pages in $work/test-pages"
# Comparison with Tesseract's orientation detection on every third held-out
# page (rebuild orient_compare first, so that it embeds the new model):
#   cmake --build build/train --target orient_compare
#   build/train/prj.bix/bixrectxt/train/orient_compare \
#     $(awk -v d="$work/test-pages" 'NR % 3 == 1 {printf "%s/%s:%s ", d, $1, $4}' "$work/test-pages/pages.tsv")
