#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time on its seed corpus.
#   scripts/fuzz.sh [seconds per harness, default 30]
# Kept crashing inputs (fuzz/regressions/<harness>/) are replayed first. Harnesses run side by
# side, as many at a time as there are processors, so the whole run takes about
# (harnesses / processors) x seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

seconds=${1:-30}
dir=build-fuzz
CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVARQ_FUZZ=ON -DVARQ_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log"; exit 1; }

# Harnesses that need a named file keep it below here, never elsewhere.
export TMPDIR="$PWD/$dir/tmp"
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"

# Replays the regressions, then fuzzes; the result is the harness's verdict.
fuzz_one() {
  local harness=$1 name
  name=$(basename "$harness")
  local corpus="$dir/corpus/$name" log="$dir/$name.log"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  if compgen -G "fuzz/regressions/$name/*" >/dev/null && ! "$harness" "fuzz/regressions/$name"/* >"$log" 2>&1; then
    echo "$name: a kept regression input fails again:"; tail -n 30 "$log"; return 1
  fi
  if ! "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/$name-" "$corpus" >"$log" 2>&1; then
    echo "$name found a failure (keep the input under fuzz/regressions/$name/):"
    tail -n 30 "$log"; return 1
  fi
  echo "$name: $(grep -o 'Done [0-9]* runs' "$log" | tail -n 1) in ${seconds}s, clean"
}

status=0
running=0
for harness in "$dir"/fuzz/*_fuzz; do
  [ -x "$harness" ] || continue
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$harness" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
[ "$status" -eq 0 ] && echo "fuzz: every harness clean"
exit $status
