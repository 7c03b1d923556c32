#!/usr/bin/env bash
# Encoder speed, bit rate and peak memory of vqpenc and its peers on the same dense test music:
#   bench/encode_compare.sh [input.wav]   (without an input, bench/make_dense_music writes 60 s)
# Needs a benchmark build in build/ (-DVARQ_BENCH=ON; VARQ_BUILD names another) and the peers
# twolame, lame, oggenc (vorbis-tools) and opusenc (opus-tools). vqpenc --standard and twolame
# -b 192 run in turn, RUNS times each (default 7); every other job runs RUNS times too. The
# fastest run counts, which stays put on a busy machine.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages twolame lame vorbis-tools opus-tools time
build=$(cd "${VARQ_BUILD:-$top/build}" 2>/dev/null && pwd) || { echo "no build folder: build first" >&2; exit 1; }
runs=${RUNS:-7}
enc=$build/bin/vqpenc
[ -x "$enc" ] || { echo "no $enc: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

input=${1:-}
if [ -z "$input" ]; then
  [ -x "$build/bench/make_dense_music" ] ||
    { echo "no $build/bench/make_dense_music: configure with -DVARQ_BENCH=ON" >&2; exit 1; }
  input="$work/music.wav"
  "$build/bench/make_dense_music" "$input" 60 44100
fi
seconds=$(awk -v b="$(stat -c %s "$input")" 'BEGIN { print (b - 44) / 4 / 44100 }')
command -v soxi >/dev/null && seconds=$(soxi -D "$input")

# One run of a command: wall seconds and peak KiB on one line.
once() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time" "$@" </dev/null >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  echo "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }') $(tail -n 1 "$work/time")"
}
# Folds one run into a job's best time and largest peak, kept in $work/<job>.
fold() {
  local job=$1 t m bt=9e9 bm=0
  read -r t m <<<"$2"
  [ -f "$work/$job" ] && read -r bt bm <"$work/$job"
  awk -v t="$t" -v m="$m" -v bt="$bt" -v bm="$bm" \
    'BEGIN { print (t < bt ? t : bt), (m > bm ? m : bm) }' >"$work/$job"
}
run_job() {
  local job=$1
  shift
  fold "$job" "$(once "$@")"
}

std=("$enc" --silent --standard --overwrite "$input" "$work/std.vrq")
two=(twolame --quiet -b 192 "$input" "$work/two.mp2")
for _ in $(seq "$runs"); do
  run_job std "${std[@]}"
  run_job two "${two[@]}"
done
for _ in $(seq "$runs"); do
  run_job xtr "$enc" --silent --xtreme --overwrite "$input" "$work/xtr.vrq"
  run_job ins "$enc" --silent --insane --overwrite "$input" "$work/ins.vrq"
  run_job lame lame --quiet -V2 "$input" "$work/lame.mp3"
  run_job ogg oggenc --quiet -q5 -o "$work/ogg.ogg" "$input"
  run_job opus opusenc --quiet --bitrate 160 "$input" "$work/opus.opus"
done

row() { printf "| %-22s | %10s | %10s | %10s |\n" "$@"; }
line() {
  local name=$1 job=$2 out=$3 t m
  read -r t m <"$work/$job"
  row "$name" "$(awk -v s="$seconds" -v t="$t" 'BEGIN { printf "%.1f", s / t }')" \
    "$(awk -v s="$seconds" -v b="$(stat -c %s "$out")" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }')" \
    "$(awk -v k="$m" 'BEGIN { printf "%.1f", k / 1024 }')"
}
row "encoder" "x realtime" "kbit/s" "peak MiB"
row "----------------------" "----------" "----------" "----------"
line "vqpenc --standard" std "$work/std.vrq"
line "twolame -b 192" two "$work/two.mp2"
line "vqpenc --xtreme" xtr "$work/xtr.vrq"
line "vqpenc --insane" ins "$work/ins.vrq"
line "lame -V2" lame "$work/lame.mp3"
line "oggenc -q5" ogg "$work/ogg.ogg"
line "opusenc --bitrate 160" opus "$work/opus.opus"
read -r ts _ <"$work/std"
read -r tt _ <"$work/two"
echo
awk -v a="$ts" -v b="$tt" 'BEGIN { printf "vqpenc --standard is %.2fx the speed of twolame -b 192\n", b / a }'
echo "command: bench/encode_compare.sh${1:+ $1} (best of $runs runs, in one run)"
echo "input: $seconds s of 44.1 kHz stereo; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
