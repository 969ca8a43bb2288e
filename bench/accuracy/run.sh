#!/usr/bin/env bash
# Accuracy of the chapter boundaries on a spoken corpus with known pauses. Builds the corpus on
# first use (cached; rebuilt when the generator, its texts or the seed change), then scores.
#   bench/accuracy/run.sh [--tool PATH] [--options JSON] [--flags '...'] [--silencedetect]
#                         [--mode asr] [--conditions a,b] [--json FILE] ...
#   bench/accuracy/run.sh --final [--tool PATH]     the table of bench/RESULTS.md
# Every argument goes to score.py (see score.py --help). Without --tool it builds and uses this
# checkout's tool in build/. HUSHCUT_ACCURACY_CORPUS names the corpus folder (default
# build/accuracy-corpus here), HUSHCUT_ACCURACY_SEED the seed (default 1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
corpus=${HUSHCUT_ACCURACY_CORPUS:-$root/build/accuracy-corpus}
seed=${HUSHCUT_ACCURACY_SEED:-1}

for cmd in espeak-ng sox ffmpeg; do
  command -v "$cmd" >/dev/null || { echo "run.sh: $cmd is missing; run scripts/setup.sh" >&2; exit 1; }
done
# Debian's interpreter: the only one that sees python3-numpy
/usr/bin/python3 -c 'import numpy' 2>/dev/null ||
  { echo "run.sh: /usr/bin/python3 has no numpy; run scripts/setup.sh" >&2; exit 1; }

args=("$@")
if [[ " $* " != *" --tool "* && " $* " != *" --tool="* ]]; then
  tool=$root/build/bin/hushcut
  if [[ ! -x $tool ]]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build" -j "$(nproc)" --target hushcut_tool >/dev/null
  fi
  args+=(--tool "$tool")
fi

mkdir -p "$corpus"
stamp=$(cat "$here/gen_corpus.py" "$here/texts.py" | sha256sum | cut -c1-16)-$seed
(
  # one generator at a time, however many scorers start together
  flock 9
  if [[ "$(cat "$corpus/stamp" 2>/dev/null)" != "$stamp" ]]; then
    rm -f "$corpus/stamp"
    rm -rf "$corpus/files" "$corpus/speech"
    echo "run.sh: generating the corpus in $corpus" >&2
    /usr/bin/python3 "$here/gen_corpus.py" --out "$corpus" --seed "$seed" --jobs "$(nproc)"
    echo "$stamp" >"$corpus/stamp"
  fi
) 9>"$corpus/lock"

exec /usr/bin/python3 "$here/score.py" --corpus "$corpus" "${args[@]}"
