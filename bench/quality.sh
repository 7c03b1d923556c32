#!/usr/bin/env bash
# Rate and objective quality of vqpenc's profiles and of its peers on a corpus of real music:
#   bench/quality.sh [CONFIG...]       (no CONFIG: every one; CONFIG names as in the table)
# The corpus (20 excerpts of 12 s, 48 kHz stereo, from Debian's music packages, espeak-ng and
# two generated signals) is made once and kept in QUALITY_CORPUS (default build/quality-corpus;
# with QUALITY_SET=check, the check corpus in build/quality-corpus-check).
# Each excerpt is encoded and decoded with every configuration, the decoders' delays found by
# cross-correlation (quality_meter --align), and the pair measured with build/bench/quality_meter.
# Prints one table (mean kbit/s, mean and worst ODG, worst excerpt per configuration) and writes
# it with the rate-quality plot into QUALITY_OUT (default build/quality-results): table.txt,
# quality.png. Jobs run on every core (JOBS to change).
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${VARQ_BUILD:-$top/build}" 2>/dev/null && pwd) || { echo "no build folder: build first" >&2; exit 1; }
# QUALITY_SET=check picks a second corpus of other tracks and other places in them, which no
# tuning looked at: a gain that shows on both is not fitted to one set of excerpts.
set_name=${QUALITY_SET:-tuning}
case $set_name in
  tuning) corpus=${QUALITY_CORPUS:-$build/quality-corpus} ;;
  check) corpus=${QUALITY_CORPUS:-$build/quality-corpus-check} ;;
  *) echo "unknown QUALITY_SET $set_name; known: tuning check" >&2; exit 1 ;;
esac
results_name=quality-results
[ "$set_name" = check ] && results_name=quality-results-check
out=${QUALITY_OUT:-$build/$results_name}
meter=$build/bench/quality_meter

# varq_qN is `--quality N`: points of the curve between thumb and radio, whose rows it interpolates.
configs_all=(varq_telephone varq_thumb varq_q3.5 varq_q3.7 varq_q3.85 varq_radio varq_standard
  varq_xtreme varq_insane varq_braindead lame_V4 lame_V2 lame_V0 twolame_192 twolame_256 opus_96 opus_128 opus_160
  opus_192 vorbis_q4 vorbis_q6)

# One configuration on one excerpt: "config excerpt kbit/s odg" into the results folder.
job() {
  local config=$1 name=$2
  tmp=$(mktemp -d)
  # Each job is a process of its own: its scratch goes with it, and a failure names the job.
  trap 'rm -rf "$tmp"' EXIT
  trap 'echo "quality.sh: $config on $name failed" >&2' ERR
  local in=$corpus/$name.wav dec=$tmp/dec.wav coded
  case $config in
    varq_*)
      coded=$tmp/x.vrq
      local profile=("--${config#varq_}")
      [[ $config == varq_q[0-9]* ]] && profile=(--quality "${config#varq_q}")
      "$build/bin/vqpenc" --silent "${profile[@]}" "$in" "$coded"
      "$build/bin/vqpdec" "$coded" "$dec" 2>/dev/null ;;
    lame_*)
      coded=$tmp/x.mp3
      lame --silent "-${config#lame_}" "$in" "$coded"
      mpg123 -q -w "$dec" "$coded" ;;
    twolame_*)
      coded=$tmp/x.mp2
      twolame --quiet -b "${config#twolame_}" "$in" "$coded"
      mpg123 -q -w "$dec" "$coded" ;;
    opus_*)
      coded=$tmp/x.opus
      opusenc --quiet --bitrate "${config#opus_}" "$in" "$coded"
      opusdec --quiet --rate 48000 "$coded" "$dec" ;;
    vorbis_*)
      coded=$tmp/x.ogg
      oggenc -Q "-${config#vorbis_}" -o "$coded" "$in"
      oggdec -Q -o "$dec" "$coded" ;;
    *) echo "unknown configuration $config" >&2; return 1 ;;
  esac
  local odg seconds
  odg=$("$meter" --align "$in" "$dec" | awk '$1 == "ODG" { print $2 }')
  seconds=$(soxi -D "$in")
  echo "$config $name $(awk -v b="$(stat -c %s "$coded")" -v s="$seconds" \
    'BEGIN { printf "%.1f", b * 8 / s / 1000 }') $odg" > "$out/results/$config.$name"
}

if [ "${1:-}" = "--job" ]; then
  job "$2" "$3"
  exit
fi

. "$top/scripts/deps.sh"
need_packages sox xmp vorbis-tools opus-tools lame mpg123 twolame espeak-ng \
  gnuplot-nox unzip asc-music fb-music-high nexuiz-music drascula-music
for tool in "$meter" "$build/bench/make_quality_signals" "$build/bin/vqpenc" "$build/bin/vqpdec"; do
  [ -x "$tool" ] || { echo "no $tool: build with -DVARQ_BENCH=ON first" >&2; exit 1; }
done

# name, source, start second. Sources: a file, "speech:VOICE", "signal:KIND" or pk3:ARCHIVE:MEMBER.
excerpts=(
  "rock_frontiers /usr/share/games/asc/music/frontiers.mp3 60"
  "rock_strike /usr/share/games/asc/music/time_to_strike.mp3 30"
  "rock_machine_wars /usr/share/games/asc/music/machine_wars.mp3 45"
  "tracker_frozen /usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.xm 20"
  "electronic_brainsukker pk3:sound/cdtracks/brainsukker.ogg 40"
  "electronic_neuronal pk3:sound/cdtracks/neuronal-diving.ogg 60"
  "electronic_digital pk3:sound/cdtracks/digital-pursuit.ogg 30"
  "metal_subcities pk3:sound/cdtracks/subcities.ogg 50"
  "ambient_northern pk3:sound/cdtracks/northern-lights.ogg 90"
  "rock_infight pk3:sound/cdtracks/infight.ogg 40"
  "score_track03 /usr/share/scummvm/drascula/audio/track3.ogg 20"
  "score_track05 /usr/share/scummvm/drascula/audio/track5.ogg 20"
  "score_track08 /usr/share/scummvm/drascula/audio/track8.ogg 20"
  "score_track02 /usr/share/scummvm/drascula/audio/track2.ogg 40"
  "score_track17 /usr/share/scummvm/drascula/audio/track17.ogg 20"
  "score_track21 /usr/share/scummvm/drascula/audio/track21.ogg 20"
  "speech_female speech:en+f3 0"
  "speech_male speech:de 0"
  "applause signal:applause 0"
  "attacks signal:attacks 0"
)
check_excerpts=(
  "rock_frontiers_late /usr/share/games/asc/music/frontiers.mp3 130"
  "rock_strike_late /usr/share/games/asc/music/time_to_strike.mp3 100"
  "rock_machine_wars_late /usr/share/games/asc/music/machine_wars.mp3 110"
  "tracker_frozen_late /usr/share/games/frozen-bubble/snd/frozen-mainzik-2p.xm 70"
  "metal_beast pk3:sound/cdtracks/beast-of-insanity.ogg 45"
  "electronic_breakdown pk3:sound/cdtracks/breakdown-easy.ogg 60"
  "rock_brokenlight pk3:sound/cdtracks/brokenlight.ogg 40"
  "electronic_bogus pk3:sound/cdtracks/calling-bogus.ogg 50"
  "ambient_chaos_fog pk3:sound/cdtracks/chaos-fog.ogg 70"
  "electronic_desert pk3:sound/cdtracks/desert3.ogg 40"
  "electronic_ninesix pk3:sound/cdtracks/ninesix.ogg 30"
  "rock_stairs pk3:sound/cdtracks/stairs.ogg 60"
  "rock_thunder pk3:sound/cdtracks/thunder.ogg 45"
  "score_track01 /usr/share/scummvm/drascula/audio/track1.ogg 10"
  "score_track04 /usr/share/scummvm/drascula/audio/track4.ogg 20"
  "score_track10 /usr/share/scummvm/drascula/audio/track10.ogg 20"
  "score_track12 /usr/share/scummvm/drascula/audio/track12.ogg 20"
  "score_track19 /usr/share/scummvm/drascula/audio/track19.ogg 20"
  "speech_male_en speech:en+m3 0"
  "speech_french speech:fr 0"
)
[ "$set_name" = check ] && excerpts=("${check_excerpts[@]}")
speech_text="The quality of a perceptual codec is judged by listening. Six slippery snails slid \
slowly seaward, while the sharp whistle of the kettle cut through the quiet kitchen. Zwölf \
Boxkämpfer jagen Viktor quer über den großen Sylter Deich."

# One excerpt of 12 seconds, 48 kHz, 16-bit stereo, with 20 ms fades; -R makes sox's dither
# repeatable, so that every machine makes the same corpus.
make_excerpt() {
  local name=$1 src=$2 start=$3 tmp raw
  tmp=$(mktemp -d)
  raw=$tmp/raw.wav
  case $src in
    speech:*) espeak-ng -v "${src#speech:}" -s 150 -w "$raw" "$speech_text" ;;
    signal:*) "$build/bench/make_quality_signals" "${src#signal:}" 12 "$raw" ;;
    pk3:*) unzip -p /usr/share/games/nexuiz/data/music.pk3 "${src#pk3:}" > "$tmp/x.ogg"
      oggdec -Q -o "$raw" "$tmp/x.ogg" ;;
    *.mp3) mpg123 -q -w "$raw" "$src" ;;
    *.ogg) oggdec -Q -o "$raw" "$src" ;;
    *.xm | *.mod | *.it | *.s3m) xmp -q -f 48000 -o "$raw" "$src" >/dev/null ;;
  esac
  # A short source gives its last 12 seconds.
  start=$(awk -v d="$(soxi -D "$raw")" -v s="$start" 'BEGIN { if (s + 12 > d) s = d - 12; print s < 0 ? 0 : s }')
  sox -R -V1 "$raw" -b 16 "$tmp/out.wav" trim "$start" 12 rate -v 48000 channels 2 \
    fade t 0.02 -0 0.02
  mv "$tmp/out.wav" "$corpus/$name.wav"
  rm -rf "$tmp"
}

mkdir -p "$corpus" "$out"
names=()
for e in "${excerpts[@]}"; do
  read -r name src start <<<"$e"
  names+=("$name")
  [ -s "$corpus/$name.wav" ] || { echo "corpus: $name" >&2; make_excerpt "$name" "$src" "$start"; }
done

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=("${configs_all[@]}")
for c in "${configs[@]}"; do
  [[ " ${configs_all[*]} " == *" $c "* ]] ||
    { echo "unknown configuration $c; known: ${configs_all[*]}" >&2; exit 1; }
done
rm -rf "$out/results"
mkdir -p "$out/results"
export build corpus out meter
started=$EPOCHREALTIME
for c in "${configs[@]}"; do for n in "${names[@]}"; do echo "$c $n"; done; done |
  xargs -P "${JOBS:-$(nproc)}" -n 2 bash "$0" --job || true
cat "$out"/results/* > "$out/all.txt" 2>/dev/null || true
missing=$(( ${#configs[@]} * ${#names[@]} - $(wc -l < "$out/all.txt") ))
[ "$missing" -eq 0 ] || { echo "$missing jobs failed" >&2; exit 1; }

# Order of the table: the configurations as listed above.
order=$(printf '%s\n' "${configs[@]}" | awk '{ printf "%s%s:%d", (NR > 1 ? " " : ""), $1, NR }')
awk -v order="$order" -v excerpts="${#names[@]}" '
BEGIN { n = split(order, o, " "); for (i = 1; i <= n; ++i) { split(o[i], p, ":"); rank[p[1]] = p[2]; name[p[2]] = p[1] } }
{ c = $1; kb[c] += $3; odg[c] += $4; cnt[c]++
  if (!(c in worst) || $4 < worst[c]) { worst[c] = $4; wname[c] = $2 } }
END {
  printf "%-16s %8s %9s %9s  %s\n", "configuration", "kbit/s", "mean ODG", "worst ODG", "worst excerpt"
  for (i = 1; i <= n; ++i) { c = name[i]
    printf "%-16s %8.1f %9.3f %9.3f  %s\n", c, kb[c] / cnt[c], odg[c] / cnt[c], worst[c], wname[c] }
  printf "(%d excerpts of 12 s each)\n", excerpts
}' "$out/all.txt" | tee "$out/table.txt"

# The plot: one curve per codec, its configurations by rising rate.
tail -n +2 "$out/table.txt" | grep -v '^(' | awk '{ split($1, p, "_"); print p[1], $2, $3 }' |
  sort -k1,1 -k2,2n | awk '$1 != last { if (NR > 1) printf "\n\n"; printf "# %s\n", $1; last = $1 } { print $2, $3 }' \
  > "$out/plot.dat"
codecs=$(grep '^# ' "$out/plot.dat" | cut -c3- | tr '\n' ' ')
gnuplot <<PLOT
set terminal pngcairo size 800,520 font ",10"
set output "$out/quality.png"
set title "Objective quality against bit rate (mean ODG over ${#names[@]} excerpts)"
set xlabel "kbit/s"
set ylabel "mean ODG (0 = imperceptible, -4 = very annoying)"
set grid
set key bottom right
codecs = "$codecs"
plot for [i = 0:words(codecs) - 1] "$out/plot.dat" index i with linespoints lw 2 pt 7 title word(codecs, i + 1)
PLOT
echo "plot: $out/quality.png; $(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s for the measurements" >&2
