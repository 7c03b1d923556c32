#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time on its seed corpus.
#   scripts/fuzz.sh [seconds per harness, default 30]
# Crashing inputs are kept as fuzz/regressions/<harness>/ by hand; those are replayed first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

seconds=${1:-30}
dir=build-fuzz
CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVARQ_FUZZ=ON -DVARQ_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)"

status=0
for harness in "$dir"/fuzz/*_fuzz; do
  [ -x "$harness" ] || continue
  name=$(basename "$harness")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  if [ -d "fuzz/regressions/$name" ]; then
    "$harness" fuzz/regressions/$name/* >/dev/null 2>&1 || { echo "$name: regression input fails again"; status=1; }
  fi
  echo "fuzzing $name for ${seconds}s"
  if ! "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/$name-" "$corpus" >"$dir/$name.log" 2>&1; then
    echo "$name found a failure:"; tail -n 30 "$dir/$name.log"; status=1
  fi
done
exit $status
