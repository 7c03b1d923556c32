#!/usr/bin/env bash
# Compares quality_meter with the figures of another implementation of the same measure.
#   bench/validate_quality_meter.sh FOLDER [QUALITY_METER]
# FOLDER holds pairs/*.flac (references NAME.flac, degraded NAME.HOW.flac) and expected.csv
# (pair,reference,test,how,odg, then the eleven MOVs). Prints one line per pair and the
# agreement: ODG mean and largest difference, share within 0.10 and 0.25, the largest
# difference of each MOV, and whether each reference's pairs come in the same order.
set -euo pipefail
folder=${1:?usage: validate_quality_meter.sh FOLDER [QUALITY_METER]}
here=$(cd "$(dirname "$0")/.." && pwd)
meter=${2:-$here/build/bench/quality_meter}
[ -x "$meter" ] || { echo "no quality_meter at $meter (build with -DVARQ_BENCH=ON)" >&2; exit 1; }
command -v flac >/dev/null || { echo "flac is needed (apt-get install flac)" >&2; exit 1; }
[ -f "$folder/expected.csv" ] || { echo "$folder/expected.csv is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in "$folder"/pairs/*.flac; do
  n=$(basename "$f" .flac)
  echo "flac -s -d -f -o '$work/$n.wav' '$f'"
done | xargs -P "$(nproc)" -I{} sh -c {}

# One job per pair: its measured ODG and MOVs on one line.
tail -n +2 "$folder/expected.csv" | cut -d, -f1-3 | tr , ' ' |
  while read -r pair ref test; do
    echo "$pair $work/${ref%.flac}.wav $work/${test%.flac}.wav"
  done |
  xargs -P "$(nproc)" -n 3 sh -c '
    out=$("$0" "$2" "$3") || { echo "$1 FAILED" ; exit 0; }
    echo "$1 $(echo "$out" | awk "{print \$NF}" | tr "\n" " ")"' "$meter" > "$work/measured.txt"

awk -v measured="$work/measured.txt" '
BEGIN {
  FS = ","
  while ((getline line < measured) > 0) {
    nf = split(line, f, " ")
    if (f[2] == "FAILED") { failed[f[1]] = 1; continue }
    for (i = 2; i <= nf; ++i) got[f[1], i - 2] = f[i]   # 0..10 MOVs, 11 ODG
  }
}
NR == 1 { for (i = 6; i <= 16; ++i) mov[i - 6] = $i; next }
{
  pair = $1; ref = $2
  if (pair in failed) { printf "%-28s meter failed\n", pair; ++fails; next }
  odg = got[pair, 11]; d = odg - $5; ad = d < 0 ? -d : d
  printf "%-28s expected %7.3f measured %7.3f diff %+.3f\n", pair, $5, odg, d
  ++n; sum += ad; if (n == 1 || ad > max) { max = ad; maxpair = pair }
  if (ad <= 0.10) ++within10; if (ad <= 0.25) ++within25
  for (i = 0; i < 11; ++i) {
    e = $(6 + i); dm = got[pair, i] - e; if (dm < 0) dm = -dm
    if (n == 1 || dm > movmax[i]) { movmax[i] = dm; movpair[i] = pair; movexp[i] = e; movgot[i] = got[pair, i] }
  }
  k = ++count[ref]; exp_odg[ref, k] = $5; our_odg[ref, k] = odg; name[ref, k] = pair
}
END {
  printf "\nODG: %d pairs, mean |diff| %.4f, largest %.3f (%s), within 0.10: %d (%.1f %%), within 0.25: %d (%.1f %%)\n",
    n, sum / n, max, maxpair, within10, 100 * within10 / n, within25, 100 * within25 / n
  if (fails) printf "meter failed on %d pairs\n", fails
  printf "\n%-16s %12s  %-28s %12s %12s\n", "MOV", "largest diff", "pair", "expected", "measured"
  for (i = 0; i < 11; ++i)
    printf "%-16s %12.6f  %-28s %12.6f %12.6f\n", mov[i], movmax[i], movpair[i], movexp[i], movgot[i]
  printf "\nOrder of the pairs of each reference (pairs ordered alike / all pairs; ties in the expected figures skipped):\n"
  for (r in count) {
    same = 0; all = 0
    for (i = 1; i <= count[r]; ++i) for (j = i + 1; j <= count[r]; ++j) {
      de = exp_odg[r, i] - exp_odg[r, j]; dg = our_odg[r, i] - our_odg[r, j]
      if (de == 0) continue
      ++all; if (de * dg > 0) ++same; else swapped = swapped " " name[r, i] "/" name[r, j]
    }
    printf "  %-24s %d / %d\n", r, same, all
  }
  if (swapped != "") printf "swapped:%s\n", swapped
}' "$folder/expected.csv"
