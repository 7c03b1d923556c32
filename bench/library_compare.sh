#!/usr/bin/env bash
# The library against vqpdec and mpg123 on the same generated music, in one run:
#   bench/library_compare.sh [bin-dir]    (default build/bin; needs a -DVARQ_BENCH=ON build)
# Environment: RUNS=n (default 9), SECONDS_OF_MUSIC=s (default 300).
# make_music's five minutes of dense music, encoded with vqpenc --standard (and twolame -b 192
# for mpg123). Timed: `vqpdec --raw - > /dev/null` from standard input, the library's
# varq_read_s16 and varq_read_float in a player's loop (bench's library_decode, from the file),
# and mpg123 -q -s > /dev/null. Runs alternate; the fastest of each counts.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" 2>/dev/null && pwd) || { echo "no programs folder: build first" >&2; exit 1; }
tools=$(cd "$bin/../bench" 2>/dev/null && pwd) || tools=""
[ -n "$tools" ] && [ -x "$tools/make_music" ] && [ -x "$tools/library_decode" ] ||
  { echo "needs make_music and library_decode: build with -DVARQ_BENCH=ON" >&2; exit 1; }
runs=${RUNS:-9}
length=${SECONDS_OF_MUSIC:-300}
for tool in twolame mpg123; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tools/make_music" "$work/music.wav" "$length"
"$bin/vqpenc" --silent --standard "$work/music.wav" "$work/music.vrq" </dev/null >/dev/null 2>&1
twolame --quiet -b 192 "$work/music.wav" "$work/music.mp2" >/dev/null 2>&1

jobs=(vqpdec s16 float mpg123)
declare -A best
run_job() {
  case $1 in
    vqpdec) "$bin/vqpdec" --silent --raw - - <"$work/music.vrq" >/dev/null ;;
    s16 | float) "$tools/library_decode" "$1" "$work/music.vrq" >/dev/null ;;
    mpg123) mpg123 -q -s "$work/music.mp2" >/dev/null 2>&1 ;;
  esac
}
for ((r = 0; r < runs; ++r)); do
  for job in "${jobs[@]}"; do
    start=$(date +%s.%N)
    run_job "$job"
    t=$(echo "$(date +%s.%N) - $start" | bc -l)
    if [ -z "${best[$job]:-}" ] || (($(echo "$t < ${best[$job]}" | bc -l))); then best[$job]=$t; fi
  done
done
printf '| %-34s | %8s | %10s | %9s |\n' "decoder, $length s of music" "seconds" "x realtime" "vs vqpdec"
printf '| %-34s | %8s | %10s | %9s |\n' "----" "----" "----" "----"
declare -A names=([vqpdec]="vqpdec --raw - > /dev/null" [s16]="libvarq varq_read_s16"
  [float]="libvarq varq_read_float" [mpg123]="mpg123 -s > /dev/null (MP2 192k)")
for job in "${jobs[@]}"; do
  t=${best[$job]}
  printf '| %-34s | %8.3f | %10.0f | %9.3f |\n' "${names[$job]}" "$t" \
    "$(echo "$length / $t" | bc -l)" "$(echo "$t / ${best[vqpdec]}" | bc -l)"
done
