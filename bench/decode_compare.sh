#!/usr/bin/env bash
# vqpdec against mpg123 -q -t on the same five minutes of audio, in one run:
#   bench/decode_compare.sh [bin-dir]      (default build/bin; RUNS=n, default 15)
# The audio is made by sox, encoded by vqpenc --standard and by twolame -b 192. Runs of the two
# decoders alternate and the fastest of each counts, which stays put on a busy machine. With a
# benchmark build (-DVARQ_BENCH=ON) next to bin-dir, the dense synthetic stream is compared too.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" 2>/dev/null && pwd) || { echo "no programs folder: build first" >&2; exit 1; }
runs=${RUNS:-15}
for tool in sox twolame mpg123; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -q -R -n -r 44100 -c 2 -b 16 "$work/a.wav" synth 300 sine 220 sine 277 sine 330 tremolo 3 60 remix 1,2 2,3
sox -q -R -n -r 44100 -c 2 -b 16 "$work/b.wav" synth 300 pinknoise tremolo 2 90 vol 0.25
sox -q -R -n -r 44100 -c 2 -b 16 "$work/c.wav" synth 300 sine 100-8000 vol 0.2
sox -q -m "$work/a.wav" "$work/b.wav" "$work/c.wav" "$work/music.wav" norm -3
"$bin/vqpenc" --silent --standard "$work/music.wav" "$work/music.vrq" </dev/null >/dev/null 2>&1
twolame --quiet -b 192 "$work/music.wav" "$work/music.mp2" >/dev/null 2>&1
seconds=$(soxi -D "$work/music.wav")

# Shortest wall time of one command, in seconds.
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

ours="" theirs=""
for _ in $(seq "$runs"); do
  ours=$(faster "$ours" "$(elapsed "$bin/vqpdec" --silent "$work/music.vrq" /dev/null)")
  theirs=$(faster "$theirs" "$(elapsed mpg123 -q -t "$work/music.mp2")")
done
awk -v s="$seconds" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "vqpenc --standard stream: vqpdec %.0fx realtime, mpg123 %.0fx realtime, ratio %.2f\n",
         s / o, s / t, t / o }'

bench="$bin/../bench/decoder_bench"
if [ -x "$bench" ]; then
  "$bench" --benchmark_filter='VqpdecVsMpg123/0' 2>/dev/null | grep '^synthetic'
fi
echo "best of $runs runs; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
