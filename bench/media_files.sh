# Sourced by the bench scripts: make_media_files MINUTES... makes the speech-like recordings of
# bench/run.sh in $data with the generator $gen, and each also as MP3 (libmp3lame, 128 kbit/s)
# and as AAC in M4A (FFmpeg's encoder, 96 kbit/s), again whenever its source changed;
# make_wav_files MINUTES... makes the WAV recordings alone.
make_wav_files() { # minutes...: the WAV recordings alone
  local minutes wav
  for minutes in "$@"; do
    wav=$data/speech$minutes.wav
    [ -s "$wav" ] && [ "$wav" -nt "$gen" ] || "$gen" "$wav" "$minutes"
  done
}
make_media_files() { # minutes...
  local minutes wav
  make_wav_files "$@"
  for minutes in "$@"; do
    wav=$data/speech$minutes.wav
    media_encode "$wav" "$data/speech$minutes.mp3" -c:a libmp3lame -b:a 128k
    media_encode "$wav" "$data/speech$minutes.m4a" -c:a aac -b:a 96k
  done
}
media_encode() { # wav out codec-args...
  local wav=$1 out=$2
  shift 2
  [ -s "$out" ] && [ "$out" -nt "$wav" ] ||
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$wav" "$@" "$out"
}
