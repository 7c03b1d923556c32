#!/usr/bin/env bash
# Installs what the tests need, builds everything warning-free and runs every test.
#   scripts/test.sh              plain build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

need_packages "${BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev time \
  sox flac wavpack xmp gnuplot-nox espeak-ng mpg123 lame twolame vorbis-tools opus-tools grace groff-base \
  python3-mutagen tinyproxy pkg-config binutils parallel xdg-utils libfile-mimeinfo-perl bash-completion strace openssl \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base \
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base-apps

# Every setting the run relies on is given here: build/ may hold the demo's, which leaves the
# tests out.
dir=build
flags=(-DVARQ_TESTS=ON -DVARQ_WERROR=ON -DVARQ_BENCH=ON -DVARQ_SANITIZE=OFF)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  flags=(-DVARQ_TESTS=ON -DVARQ_WERROR=ON -DVARQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" -j "$(nproc)"
# A build without tests must fail here, not pass with "No tests were found".
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)"
