#!/usr/bin/env bash
# Side-by-side speed, bit rate and memory of the Varq tools and their peers on one long input.
#   bench/compare.sh [input.wav]     (without an input, makes 3 minutes of test music with sox)
# Needs a build in build/ (scripts/demo.sh or scripts/test.sh) and the peers lame, twolame, mpg123.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages sox lame twolame mpg123 time
bin="$top/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

input=${1:-}
if [ -z "$input" ]; then
  input="$work/music.wav"
  # Chords, a beat of noise bursts and a sweep: enough variety for the model to work.
  sox -n -r 44100 -c 2 -b 16 "$work/a.wav" synth 180 sine 220 sine 277 sine 330 tremolo 3 60 remix 1,2 2,3
  sox -n -r 44100 -c 2 -b 16 "$work/b.wav" synth 180 pinknoise tremolo 2 90 vol 0.25
  sox -n -r 44100 -c 2 -b 16 "$work/c.wav" synth 180 sine 100-8000 vol 0.2
  sox -m "$work/a.wav" "$work/b.wav" "$work/c.wav" "$input" norm -3
fi
seconds=$(soxi -D "$input")

# Runs a command; prints "wall-seconds peak-KiB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
rate() { awk -v s="$seconds" -v t="$1" 'BEGIN { printf "%.1f", (t > 0 ? s / t : 0) }'; }
kbps() { awk -v s="$seconds" -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }'; }

row() { printf "| %-28s | %10s | %10s | %10s |\n" "$@"; }
row "job" "x realtime" "kbit/s" "peak MiB"
row "----------------------------" "----------" "----------" "----------"

encode_row() {
  local name=$1 out=$2; shift 2
  read -r t m < <(measure "$@")
  row "$name" "$(rate "$t")" "$(kbps "$out")" "$((m / 1024))"
}
encode_row "vqpenc --standard" "$work/out.vrq" "$bin/vqpenc" --silent --standard --overwrite "$input" "$work/out.vrq"
encode_row "lame -V2" "$work/out.mp3" lame --quiet -V2 "$input" "$work/out.mp3"
encode_row "twolame -b 192" "$work/out.mp2" twolame --quiet -b 192 "$input" "$work/out.mp2"

decode_row() {
  local name=$1; shift
  read -r t m < <(measure "$@")
  row "$name" "$(rate "$t")" "" "$((m / 1024))"
}
decode_row "vqpdec" "$bin/vqpdec" --silent "$work/out.vrq" /dev/null
decode_row "mpg123 (lame -V2 file)" mpg123 --quiet -w /dev/null "$work/out.mp3"
decode_row "levelscan --auto" "$bin/levelscan" --auto "$work/out.vrq"
decode_row "vqpdec as levelscan runs it" sh -c "'$bin/vqpdec' --silent --scale 0.5 --gain 0 --raw - - < '$work/out.vrq'"
echo
echo "input: $seconds s of 44.1 kHz stereo; machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
