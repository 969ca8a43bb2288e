#!/usr/bin/env bash
# Writes the seed corpus of fuzz_media into fuzz/corpus/fuzz_media/: a short recording of tones
# and pauses in the common containers and codecs, each a few KiB, made by the ffmpeg command.
# Run it again after changing it; the files are committed.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fuzz_media
rm -rf "$out"
mkdir -p "$out"
src=$(mktemp --suffix=.wav)
trap 'rm -f "$src"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# 0.2 s of tone, 0.3 s of silence, 0.2 s of tone at 8 kHz.
ff -f lavfi -i "sine=f=440:r=8000:d=0.7,volume='if(between(t,0.2,0.5),0,1)':eval=frame" -ac 1 "$src"
ff -i "$src" -c:a libmp3lame -b:a 32k "$out/mp3.mp3"
ff -i "$src" -c:a aac -b:a 24k "$out/aac.m4a"
ff -i "$src" -c:a aac -b:a 24k -f adts "$out/aac.adts"
ff -i "$src" -c:a libvorbis "$out/vorbis.ogg"
ff -i "$src" -c:a libopus -b:a 16k "$out/opus.opus"
ff -i "$src" -c:a flac "$out/flac.flac"
ff -i "$src" -c:a alac "$out/alac.m4a"
ff -i "$src" -ac 2 "$out/stereo.aiff"
ff -i "$src" -rf64 always "$out/rf64.wav"
ff -i "$src" -c:a pcm_f64le "$out/f64.w64"
ff -i "$src" -c:a pcm_s24le -f caf "$out/s24.caf"
ff -i "$src" -c:a pcm_mulaw -f au "$out/mulaw.au"
ff -i "$src" -c:a flac "$out/flac.mkv"
ff -i "$src" -f lavfi -i color=c=black:s=16x16:r=1:d=1 -map 0:a -map 1:v -c:v mpeg4 -c:a aac \
  -b:a 24k -shortest "$out/film.mp4"
# A stream whose channel count changes part way (ADTS frames simply follow one another), and one
# with a damaged middle.
ff -i "$src" -ac 2 -c:a aac -b:a 24k -f adts "$src.adts"
cat "$out/aac.adts" "$src.adts" >"$out/mono_then_stereo.adts"
rm -f "$src.adts"
python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
b = bytearray(open(f"{out}/mp3.mp3", "rb").read())
for i in range(len(b) // 3, len(b) // 3 + 200):
    b[i] = (i * 151) & 0xFF
open(f"{out}/mp3_damaged.mp3", "wb").write(b)
PY
ls -l "$out"
