#!/usr/bin/env bash
# Band-edge aliasing of vqpenc: tones 50 Hz below subband edges and pink noise lowpassed at
# 9.6 kHz, encoded with each profile and decoded.
#   bench/alias_probe.sh [profile ...] (default: standard xtreme insane braindead)
# Tone rows give the level of the mirror (50 Hz above the edge) below the tone, in dB; noise
# rows give how far the decoded noise lies above the source in a band above the cutoff, in dB.
# VQPENC_OPTIONS adds options to every encode (for example "--model classic").
# Needs a benchmark build in build/ (-DVARQ_BENCH=ON; VARQ_BUILD names another) and sox.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
need_packages sox
build=$(cd "${VARQ_BUILD:-$top/build}" 2>/dev/null && pwd) || { echo "no build folder: build first" >&2; exit 1; }
probe=$build/bench/spectrum_probe
[ -x "$probe" ] || { echo "no $probe: configure with -DVARQ_BENCH=ON" >&2; exit 1; }
profiles=("$@")
[ ${#profiles[@]} -gt 0 ] || profiles=(standard xtreme insane braindead)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# code IN OUT PROFILE: encode and decode; prints the stream's kbit/s to fd 3.
code() {
  # shellcheck disable=SC2086
  "$build/bin/vqpenc" --silent --overwrite "--$3" ${VQPENC_OPTIONS:-} "$1" "$work/s.vrq"
  rm -f "$2"
  "$build/bin/vqpdec" --silent "$work/s.vrq" "$2"
}

printf '%-26s' "probe"
for p in "${profiles[@]}"; do printf ' %10s' "$p"; done
printf '\n'

# Band edges lie at multiples of rate/64: a tone 50 Hz below edge n, and its mirror above.
for rate in 48000 44100; do
  for edge in 4 8 13 18 26; do
    [ "$rate" = 44100 ] && edge=$(( edge == 4 ? 4 : edge == 8 ? 9 : edge == 13 ? 14 : edge == 18 ? 20 : 28 ))
    hz=$(awk -v n="$edge" -v r="$rate" 'BEGIN { printf "%.2f", n * r / 64 }')
    tone=$(awk -v e="$hz" 'BEGIN { printf "%.2f", e - 50 }')
    mirror=$(awk -v e="$hz" 'BEGIN { printf "%.2f", e + 50 }')
    sox -R -D -n -r "$rate" -b 16 -c 2 "$work/in.wav" synth 3 sine "$tone" vol 0.5
    printf '%-26s' "tone $tone Hz @ $rate"
    for p in "${profiles[@]}"; do
      code "$work/in.wav" "$work/out.wav" "$p"
      printf ' %10s' "$("$probe" mirror "$work/out.wav" "$tone" "$mirror")"
    done
    printf '\n'
  done
done

for rate in 48000 44100; do
  sox -R -D -n -r "$rate" -b 16 -c 2 "$work/in.wav" synth 6 pinknoise vol 0.3 sinc -9600
  for band in "9750 10100" "10100 10500"; do
    set -- $band
    printf '%-26s' "pink<9.6k $1-$2 @ $rate"
    for p in "${profiles[@]}"; do
      code "$work/in.wav" "$work/out.wav" "$p"
      printf ' %10s' "+$("$probe" band "$work/in.wav" "$work/out.wav" "$1" "$2")"
    done
    printf '\n'
  done
done
