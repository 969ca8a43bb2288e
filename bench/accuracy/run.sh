#!/usr/bin/env bash
# Accuracy of the chapter boundaries on a spoken corpus with known pauses. Builds the corpus on
# first use (cached; rebuilt when the generator, its texts or the seed change), then scores.
#   bench/accuracy/run.sh [--tool PATH] [--options JSON] [--flags '...'] [--silencedetect]
#                         [--mode asr] [--conditions a,b] [--json FILE] ...
#   bench/accuracy/run.sh --final [--tool PATH]     the table of bench/RESULTS.md
# Every argument goes to score.py (see score.py --help). Without --tool it builds and uses this
# checkout's tool in build/. HUSHCUT_ACCURACY_CORPUS names the corpus folder (default
# build/accuracy-corpus here), HUSHCUT_ACCURACY_REAL_CORPUS the real voices' (default
# build/accuracy-real), HUSHCUT_ACCURACY_SEED the seed (default 1).
#   bench/accuracy/run.sh --voices real|synthetic|both ...   which corpus (default synthetic)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
corpus=${HUSHCUT_ACCURACY_CORPUS:-$root/build/accuracy-corpus}
real=${HUSHCUT_ACCURACY_REAL_CORPUS:-$root/build/accuracy-real}
seed=${HUSHCUT_ACCURACY_SEED:-1}

# --voices synthetic|real|both picks the corpus; the rest goes to score.py
voices=synthetic
args=()
while (($#)); do
  case $1 in
    --voices) voices=${2:-}; shift 2 || true ;;
    --voices=*) voices=${1#--voices=}; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
case $voices in
  synthetic | real | both) ;;
  *) echo "run.sh: --voices is synthetic, real or both" >&2; exit 2 ;;
esac

for cmd in sox ffmpeg $([[ $voices != real ]] && echo espeak-ng); do
  command -v "$cmd" >/dev/null || { echo "run.sh: $cmd is missing; run scripts/setup.sh" >&2; exit 1; }
done
# Debian's interpreter: the only one that sees python3-numpy
/usr/bin/python3 -c 'import numpy' 2>/dev/null ||
  { echo "run.sh: /usr/bin/python3 has no numpy; run scripts/setup.sh" >&2; exit 1; }

if [[ $voices != synthetic ]] && ! ls /usr/share/games/fillets-ng/sound/*/cs/*.ogg >/dev/null 2>&1; then
  echo "run.sh: the actors' lines (fillets-ng-data-cs, -nl) are missing; run scripts/setup.sh" >&2
  exit 1
fi
if [[ " ${args[*]} " == *" --vad"* && ! -d $here/vad/node_modules ]]; then
  # the comparison detectors, from vad/package-lock.json (never a dependency of hushcut)
  (cd "$here/vad" && npm ci --no-audit --no-fund >/dev/null)
fi
if [[ " ${args[*]} " != *" --tool "* && " ${args[*]} " != *" --tool="* ]]; then
  tool=$root/build/bin/hushcut
  if [[ ! -x $tool ]]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build" -j "$(nproc)" --target hushcut_tool >/dev/null
  fi
  args+=(--tool "$tool")
fi

# builds (or reuses) one corpus: build_corpus DIR GENERATOR [FILES THE STAMP COVERS...]
build_corpus() {
  local dir=$1 gen=$2
  shift 2
  mkdir -p "$dir"
  local stamp
  stamp=$(cat "$@" | sha256sum | cut -c1-16)-$seed
  (
    # one generator at a time, however many scorers start together
    flock 9
    if [[ "$(cat "$dir/stamp" 2>/dev/null)" != "$stamp" ]]; then
      rm -f "$dir/stamp"
      rm -rf "$dir/files" "$dir/speech"
      echo "run.sh: generating the corpus in $dir" >&2
      # a job holds a recording under a condition in float64: about 1.5 GB at most each
      /usr/bin/python3 "$here/$gen" --out "$dir" --seed "$seed" --jobs "$(( $(nproc) < 6 ? $(nproc) : 6 ))"
      echo "$stamp" >"$dir/stamp"
    fi
  ) 9>"$dir/lock"
}

corpora=()
if [[ $voices != real ]]; then
  build_corpus "$corpus" gen_corpus.py "$here/gen_corpus.py" "$here/texts.py"
  corpora+=(--corpus "$corpus")
fi
if [[ $voices != synthetic ]]; then
  build_corpus "$real" gen_real.py "$here/gen_real.py" "$here/gen_corpus.py"
  corpora+=(--corpus "$real")
fi

exec /usr/bin/python3 "$here/score.py" "${corpora[@]}" "${args[@]}"
