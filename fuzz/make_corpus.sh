#!/usr/bin/env bash
# Writes the seed corpus of every harness into fuzz/corpus/<harness>/ from the project's own
# programs (vqpenc, vqpdec) and sox-made signals. The files are small and committed; run this
# again when the stream format or a reader changes.
#   fuzz/make_corpus.sh [folder of the built programs, default build/bin]
set -euo pipefail
cd "$(dirname "$0")"
bin=$(cd "${1:-../build/bin}" && pwd)
for p in vqpenc vqpdec; do [ -x "$bin/$p" ] || { echo "missing $bin/$p" >&2; exit 1; }; done
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The encoder takes tags from the input's path; a fixed folder name keeps the seeds reproducible.
work="$scratch/seeds"
mkdir "$work"
out=corpus
rm -rf "$out"
seed() { mkdir -p "$out/$1"; cat >"$out/$1/$2"; }

# Short signals: streams of a few KB, WAVE files of several layouts.
sox -q -R -D -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 0.4 sine 440 sine 660 gain -6
sox -q -R -D -n -r 48000 -c 1 -b 16 "$work/mono48.wav" synth 0.3 pinknoise gain -10
"$bin/vqpenc" --silent --standard "$work/tone.wav" "$work/tone.vrq" 2>/dev/null
"$bin/vqpenc" --silent --thumb --ape1 "$work/mono48.wav" "$work/thumb.vrq" 2>/dev/null
"$bin/vqpenc" --silent --xtreme --artist Someone --title "A title" --track 3 \
  "$work/tone.wav" "$work/tagged.vrq" 2>/dev/null

for v in tone thumb tagged; do seed stream_decode_fuzz "$v.vrq" <"$work/$v.vrq"; done
# An ID3v2 tag in front: 10-byte header with a synchsafe size of 20, then 20 padding bytes.
{ printf 'ID3\003\000\000\000\000\000\024'; head -c 20 /dev/zero; cat "$work/tone.vrq"; } \
  >"$work/id3.vrq"
seed stream_decode_fuzz id3.vrq <"$work/id3.vrq"

for v in tone thumb id3; do head -c 64 "$work/$v.vrq" | seed stream_header_fuzz "$v"; done
{ head -c 3 "$work/tone.vrq"; printf '\027'; tail -c +5 "$work/tone.vrq" | head -c 60; } |
  seed stream_header_fuzz sv71
printf 'fLaC\000\000\000\042' | seed stream_header_fuzz flac
printf 'VQX\200\000\000\000\000' | seed stream_header_fuzz too-new

# Frames behind the header for the version 4-6 parser: 4 bytes of layout choice, then bits.
{ printf '\000\200\037\002'; tail -c +26 "$work/tone.vrq" | head -c 1500; } | seed v456_frame_fuzz sv4
{ printf '\002\000\032\001'; tail -c +26 "$work/thumb.vrq" | head -c 1500; } | seed v456_frame_fuzz sv6

# Tags: the end of each stream (APE 2.0 and 1.0), one with an ID3v1 tag behind it.
for v in tone thumb tagged; do tail -c 400 "$work/$v.vrq" >"$work/$v.tail"; done
{ cat "$work/tagged.tail"; printf 'TAG%-30s%-30s%-30s2001%-28s\000\003\021' Title Artist Album Comment; } \
  >"$work/id3v1.tail"
for t in tone thumb tagged id3v1; do
  seed tag_read_fuzz "$t" <"$work/$t.tail"
  seed tag_import_fuzz "$t" <"$work/$t.tail"
done
printf '/music/Artist/Album (1999)/07 - Title.wav' | seed tag_import_fuzz path

# WAVE input: what vqpdec writes, and sox layouts the encoder accepts.
"$bin/vqpdec" --silent --dur 0.03 "$work/tone.vrq" "$work/dec.wav"
seed wave_input_fuzz decoded.wav <"$work/dec.wav"
sox -q -R -D -n -r 32000 -c 1 -b 8 "$work/u8.wav" synth 0.02 sine 300
sox -q -R -D -n -r 44100 -c 2 -b 24 "$work/s24.wav" synth 0.01 sine 300
sox -q -R -D -n -r 48000 -c 6 -b 16 "$work/six.wav" synth 0.005 sine 300
sox -q -R -D -n -r 44100 -c 2 -b 32 -e signed-integer "$work/s32.wav" synth 0.005 sine 300
for w in u8 s24 six s32; do seed wave_input_fuzz "$w.wav" <"$work/$w.wav"; done
{ printf '\003\100'; tail -c +45 "$work/dec.wav" | head -c 2000; } | seed wave_input_fuzz raw

# peakhist's inputs: a WAVE file as vqpdec writes it, and headerless samples (odd first byte).
seed clip_input_fuzz decoded.wav <"$work/dec.wav"
{ printf '\001'; tail -c +45 "$work/dec.wav" | head -c 1500; } | seed clip_input_fuzz raw

# levelscan's patch: mask, title and album dB as floats, a peak, then the header.
for v in tone thumb; do
  { printf '\017\000\000\300\100\000\000\040\301\377\177\000\010'; head -c 32 "$work/$v.vrq"; } |
    seed header_patch_fuzz "$v"
done
{ printf '\005\315\314\214\077\000\000\000\000\000\100\000\000'; head -c 19 "$work/tone.vrq"; } |
  seed header_patch_fuzz short

printf '#EXTM3U\r\n#EXTINF:12,Title\r\nalbum/01 -- one.vrq\r\n/abs/two.vqp\n\n../three.vrq' |
  seed playlist_fuzz list.m3u
printf '\001one.vrq\ntwo.vrq\n#x\n  blank start.vrq\n' | seed playlist_fuzz dir.m3u

printf 'HTTP/1.0 200 OK\r\nContent-Type: audio/x-vrq\r\nServer: test\r\n\r\nVQX' |
  seed http_response_fuzz ok
printf '\010HTTP/1.1 302 Found\r\nLocation: http://host.invalid:8000/next.vrq\r\n\r\n' |
  seed http_response_fuzz redirect
printf 'ICY 200 OK\r\nicy-name: x\r\n\r\n' | seed http_response_fuzz icy
printf 'HTTP/1.0 404 Not Found\r\n\r\n' | seed http_response_fuzz missing

printf 'http://user:secret@host.invalid:8080/dir/file name.vrq' | seed http_url_fuzz password
printf 'ftp://[::1]:21/x.vrq' | seed http_url_fuzz ipv6
printf 'host.invalid/stream' | seed http_url_fuzz bare

printf -- '--auto' | seed levelscan_args_fuzz auto
printf -- '--listallreportdB' | seed levelscan_args_fuzz list
printf -- '-2.345' | seed levelscan_args_fuzz number
printf -- '--95' | seed levelscan_args_fuzz percentile
printf 'A -- 01 -- x.vrq\nA -- 02 -- y.vrq\nB/[01] -- z.vrq' | seed levelscan_args_fuzz names

# The library's interface reads the same streams.
mkdir -p "$out/libvarq_api_fuzz" && cp "$out/stream_decode_fuzz/"* "$out/libvarq_api_fuzz/"

du -sh "$out"
