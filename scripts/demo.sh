#!/usr/bin/env bash
# Builds the four programs and runs the main job: encode a short sample it makes, then decode it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" sox

cmake -S . -B build -G Ninja -DVARQ_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

mkdir -p build/demo
cd build/demo
# The demo's own files, replaced on every run.
# Ten seconds of a chord with a little noise, 44.1 kHz stereo.
sox -n -r 44100 -c 2 -b 16 sample.wav synth 10 sine 220 sine 330 sine 440 pinknoise vol 0.3 remix 1,3 2,3
../bin/vqpenc --standard --overwrite sample.wav sample.vrq
../bin/vqpdec --overwrite sample.vrq decoded.wav
ls -l sample.wav sample.vrq decoded.wav
