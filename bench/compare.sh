#!/usr/bin/env bash
# Side-by-side speed, bit rate and memory of the Varq tools and their peers on one long input.
#   bench/compare.sh [input.wav]     (without an input, bench/make_dense_music writes 3 minutes)
# Needs a build in build/ (scripts/demo.sh or scripts/test.sh; VARQ_BIN names another folder of
# the programs) and the peers lame, twolame, mpg123. Every job runs RUNS times (default 5); the
# fastest run counts, which is what stays put on a busy machine.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages sox lame twolame mpg123 time
bin=$(cd "${VARQ_BIN:-$top/build/bin}" 2>/dev/null && pwd) || { echo "no programs folder: build first" >&2; exit 1; }
runs=${RUNS:-5}
for p in vqpenc vqpdec levelscan; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build first (scripts/test.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

input=${1:-}
if [ -z "$input" ]; then
  # Dense, music-like input (the encoder and decoder benchmarks' own), not a sparse tone mix.
  maker="$bin/../bench/make_dense_music"
  [ -x "$maker" ] || { echo "no $maker: configure with -DVARQ_BENCH=ON" >&2; exit 1; }
  input="$work/music.wav"
  "$maker" "$input" 180 44100
fi
seconds=$(soxi -D "$input")

# Runs a command RUNS times; prints the shortest wall time in seconds and the largest peak KiB.
measure() {
  local best="" peak=0 t m start
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    m=$(tail -n 1 "$work/time")
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
rate() { awk -v s="$seconds" -v t="$1" 'BEGIN { printf "%.1f", (t > 0 ? s / t : 0) }'; }
kbps() { awk -v s="$seconds" -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }'; }

row() { printf "| %-28s | %10s | %10s | %10s |\n" "$@"; }
row "job" "x realtime" "kbit/s" "peak MiB"
row "----------------------------" "----------" "----------" "----------"

encode_row() {
  local name=$1 out=$2; shift 2
  read -r t m < <(measure "$@")
  row "$name" "$(rate "$t")" "$(kbps "$out")" "$(mib "$m")"
}
encode_row "vqpenc --standard" "$work/out.vrq" "$bin/vqpenc" --silent --standard --overwrite "$input" "$work/out.vrq"
encode_row "lame -V2" "$work/out.mp3" lame --quiet -V2 "$input" "$work/out.mp3"
encode_row "twolame -b 192" "$work/out.mp2" twolame --quiet -b 192 "$input" "$work/out.mp2"

decode_row() {
  local name=$1; shift
  read -r t m < <(measure "$@")
  row "$name" "$(rate "$t")" "" "$(mib "$m")"
}
decode_row "vqpdec" "$bin/vqpdec" --silent "$work/out.vrq" /dev/null
decode_row "mpg123 (lame -V2 file)" mpg123 --quiet -w /dev/null "$work/out.mp3"
decode_row "levelscan --auto" "$bin/levelscan" --auto "$work/out.vrq"
decode_row "vqpdec as levelscan runs it" sh -c "'$bin/vqpdec' --silent --scale 0.5 --gain 0 --raw - - < '$work/out.vrq'"
echo
echo "command: bench/compare.sh${1:+ $1} (best of $runs runs)"
echo "input: $seconds s of 44.1 kHz stereo; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
