#!/bin/sh
# Makes the odd media inputs of the media tests in OUTDIR: seconds of synthetic speech (gliding
# tones and noise in bursts, with pauses over a faint noise floor), then encoded, chained or
# damaged as a player meets them. Usage: make_odd_media.sh OUTDIR NAME...
#   chained.ogg   two Vorbis recordings of different settings, one after the other
#   chained.opus  the same with Opus
#   damaged.mp3   clean.mp3 with 27 frames (about 1.2 s) in the middle overwritten with garbage
#   clean.mp3     the same MP3 undamaged (64 kb/s mono)
#   low.mp3 lsf.mp3   the recording at 32 kb/s, and as MPEG-2 stereo at 22.05 kHz
#   part.flac part.wav part.m4a (ALAC) part.webm (Opus)   one recording at 44.1 kHz
set -eu
out=$1
shift
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# speech SEED SECONDS RATE FILE: bursts of about 1.5-3 s and pauses of 1.2-2 s, in both channels.
speech() {
  a=$(awk "BEGIN{print 3.7+0.4*$1}")
  p=$(awk "BEGIN{print 1.2+0.2*$1}")
  gate="*gt(mod(t+0.3*$1,$a),$p)"
  tone="(0.35*sin(2*PI*(170+20*$1+80*sin((2+$1)*t))*t)+0.12*sin(2*PI*(900+100*$1)*t)"
  tone="$tone+0.06*(random($1)-0.5))$gate+0.0015*(random(9)-0.5)"
  ff -f lavfi -i "aevalsrc=exprs='$tone|0.8*$tone':s=$3:d=$2" -c:a pcm_s16le "$4"
}

for name in "$@"; do
  case $name in
  chained.ogg)
    speech 1 11 44100 "$out/link1.wav"
    speech 2 12 44100 "$out/link2.wav"
    ff -i "$out/link1.wav" -c:a libvorbis -q:a 3 "$out/link1.ogg"
    ff -i "$out/link2.wav" -c:a libvorbis -q:a 7 "$out/link2.ogg"
    cat "$out/link1.ogg" "$out/link2.ogg" >"$out/chained.ogg"
    ;;
  chained.opus)
    speech 1 11 48000 "$out/olink1.wav"
    speech 2 12 48000 "$out/olink2.wav"
    ff -i "$out/olink1.wav" -c:a libopus -b:a 48k "$out/olink1.opus"
    ff -i "$out/olink2.wav" -c:a libopus -b:a 96k "$out/olink2.opus"
    cat "$out/olink1.opus" "$out/olink2.opus" >"$out/chained.opus"
    ;;
  clean.mp3 | damaged.mp3)
    if [ ! -f "$out/clean.mp3" ]; then
      speech 3 24 44100 "$out/mp3src.wav"
      ff -i "$out/mp3src.wav" -ac 1 -c:a libmp3lame -b:a 64k "$out/clean.mp3"
    fi
    if [ "$name" = damaged.mp3 ]; then
      # 27 frames from 45 % of the way in (about 1.2 s) get garbage after their 4-byte headers, so
      # the demuxer still finds and times them and the decoder refuses most of them.
      cp "$out/clean.mp3" "$out/damaged.mp3"
      ff -f lavfi -i "anoisesrc=seed=7:r=8000:a=1:d=2" -f u8 -ac 1 "$out/garbage.u8"
      ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of compact=p=0 \
        "$out/clean.mp3" | sed 's/.*pos=\([0-9]*\).*/\1 &/; s/ .*size=\([0-9]*\).*/ \1/' |
        grep -E '^[0-9]+ [0-9]+$' >"$out/frames.txt"
      first=$(($(wc -l <"$out/frames.txt") * 9 / 20))
      off=0
      sed -n "$first,$((first + 26))p" "$out/frames.txt" | while read -r pos size; do
        dd if="$out/garbage.u8" of="$out/damaged.mp3" bs=1 skip=$off seek=$((pos + 4)) \
          count=$((size - 4)) conv=notrunc status=none
        off=$((off + size))
      done
    fi
    ;;
  low.mp3 | lsf.mp3)
    [ -f "$out/mp3src.wav" ] || speech 3 24 44100 "$out/mp3src.wav"
    case $name in
    # 32 kb/s: frames of 104 bytes, whose bit reservoir reaches back up to 7 frames.
    low.mp3) ff -i "$out/mp3src.wav" -ac 1 -c:a libmp3lame -b:a 32k "$out/$name" ;;
    # MPEG-2 (22.05 kHz), stereo: frames of one granule.
    lsf.mp3) ff -i "$out/mp3src.wav" -ar 22050 -c:a libmp3lame -b:a 24k "$out/$name" ;;
    esac
    ;;
  part.flac | part.wav | part.m4a | part.webm)
    [ -f "$out/part_src.wav" ] || speech 4 36.99993 44100 "$out/part_src.wav"
    case $name in
    part.flac) ff -i "$out/part_src.wav" -c:a flac "$out/$name" ;;
    part.wav) cp "$out/part_src.wav" "$out/$name" ;;
    part.m4a) ff -i "$out/part_src.wav" -c:a alac "$out/$name" ;;
    part.webm) ff -i "$out/part_src.wav" -ar 48000 -c:a libopus -b:a 64k "$out/$name" ;;
    esac
    ;;
  *)
    echo "make_odd_media.sh: unknown fixture $name" >&2
    exit 2
    ;;
  esac
done
