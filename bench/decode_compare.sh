#!/usr/bin/env bash
# vqpdec against mpg123 on the same generated music, in one run:
#   bench/decode_compare.sh [bin-dir]    (default build/bin; needs a -DVARQ_BENCH=ON build)
# Environment: RUNS=n (default 9), SECONDS_OF_MUSIC=s (default 300), VQPDEC=program to time
# instead of bin-dir's (to compare two builds on the same input).
# The music comes from bench's make_music (detuned harmonic voices with vibrato, drums, noise
# swells, wide stereo, produced-music levels); vqpenc --standard and --insane encode it, twolame
# -b 192 makes the MP2. Each stream's bit rate and coded band-channels per frame are printed, so
# that the figures say what they measured. Runs of the two decoders alternate and the fastest of
# each counts, which stays put on a busy machine. The last line is the old sparse case (a sox
# tone mix), kept for comparison with earlier figures.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$top/build/bin}" 2>/dev/null && pwd) || { echo "no programs folder: build first" >&2; exit 1; }
tools=$(cd "$bin/../bench" 2>/dev/null && pwd) || tools=""
[ -n "$tools" ] && [ -x "$tools/make_music" ] && [ -x "$tools/stream_density" ] ||
  { echo "needs make_music and stream_density: build with -DVARQ_BENCH=ON" >&2; exit 1; }
vqpdec=${VQPDEC:-$bin/vqpdec}
runs=${RUNS:-9}
length=${SECONDS_OF_MUSIC:-300}
for tool in sox twolame mpg123; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tools/make_music" "$work/music.wav" "$length"
for profile in standard insane; do
  "$bin/vqpenc" --silent "--$profile" "$work/music.wav" "$work/$profile.vrq" </dev/null >/dev/null 2>&1
done
twolame --quiet -b 192 "$work/music.wav" "$work/music.mp2" >/dev/null 2>&1

sox -q -R -n -r 44100 -c 2 -b 16 "$work/a.wav" synth "$length" sine 220 sine 277 sine 330 tremolo 3 60 remix 1,2 2,3
sox -q -R -n -r 44100 -c 2 -b 16 "$work/b.wav" synth "$length" pinknoise tremolo 2 90 vol 0.25
sox -q -R -n -r 44100 -c 2 -b 16 "$work/c.wav" synth "$length" sine 100-8000 vol 0.2
sox -q -m "$work/a.wav" "$work/b.wav" "$work/c.wav" "$work/sparse.wav" norm -3
"$bin/vqpenc" --silent --standard "$work/sparse.wav" "$work/sparse.vrq" </dev/null >/dev/null 2>&1
twolame --quiet -b 192 "$work/sparse.wav" "$work/sparse.mp2" >/dev/null 2>&1
rm -f "$work"/[abc].wav "$work/sparse.wav"

# Shortest wall time of one command, in seconds.
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# compare label stream mp2 output: one table line; output is /dev/null or a WAVE file name.
compare() {
  local label=$1 stream=$2 mp2=$3 out=$4 ours="" theirs="" density
  local mpg=(mpg123 -q -t "$mp2")
  [ "$out" != /dev/null ] && mpg=(mpg123 -q -w "$work/mpg.wav" "$mp2")
  for _ in $(seq "$runs"); do
    ours=$(faster "$ours" "$(elapsed "$vqpdec" --silent "$stream" "$out")")
    theirs=$(faster "$theirs" "$(elapsed "${mpg[@]}")")
  done
  rm -f "$work/out.wav" "$work/mpg.wav"
  density=$("$tools/stream_density" "$stream")
  awk -v l="$label" -v d="$density" -v s="$length" -v o="$ours" -v t="$theirs" -v m="mpg123 -q ${mpg[2]}" 'BEGIN {
    split(d, f, " ");
    printf "| %-34s | %6.1f | %5.1f | %8.0f | %-12s | %8.0f | %5.2f |\n",
           l, f[4], f[6], s / o, m, s / t, t / o }'
}

echo "| vqpdec on                          | kbit/s | b-ch  | vqpdec x | mpg123 (MP2) | mpg123 x | ratio |"
echo "| ---------------------------------- | ------ | ----- | -------- | ------------ | -------- | ----- |"
compare "music --standard, to /dev/null" "$work/standard.vrq" "$work/music.mp2" /dev/null
compare "music --insane, to /dev/null" "$work/insane.vrq" "$work/music.mp2" /dev/null
compare "music --standard, to a WAVE file" "$work/standard.vrq" "$work/music.mp2" "$work/out.wav"
compare "music --insane, to a WAVE file" "$work/insane.vrq" "$work/music.mp2" "$work/out.wav"
compare "sparse sox mix --standard, /dev/null" "$work/sparse.vrq" "$work/sparse.mp2" /dev/null
echo "b-ch: coded band-channels per frame (of 64); x: times realtime; ratio: vqpdec / mpg123"
echo "best of $runs runs of $length s; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
awk -v d="$("$tools/stream_density" "$work/standard.vrq")" 'BEGIN { split(d, f, " ");
  if (f[4] < 150 || f[6] < 28) print "note: the --standard stream is sparser than music (below 150 kbit/s or 28 band-channels)" }'
