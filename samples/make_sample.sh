#!/usr/bin/env bash
# Makes lecture.wav: a short spoken lecture on tides in three chapters, with a pause of two seconds
# between chapters, so that the default options find exactly three chapters. Mono, 16-bit, 16 kHz.
# Needs espeak-ng and sox (scripts/setup.sh installs both). Other releases of espeak-ng may speak a
# little differently; the committed file is the one the tests expect.
#   bash samples/make_sample.sh [OUT.wav]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/lecture.wav}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

chapters=(
  "Tides, part one. Twice a day the sea climbs the beach and falls back. The moon pulls the nearest water toward it."
  "Part two. A second bulge forms on the far side of the earth. So most coasts see two high tides a day."
  "Part three. When the sun and moon line up, we get spring tides. At right angles, we get small neap tides."
)

parts=()
n=0
for text in "${chapters[@]}"; do
  n=$((n + 1))
  espeak-ng -v en-gb -s 175 -w "$work/raw_$n.wav" "$text"
  # Trim the synthesiser's own leading and trailing quiet, resample, and add the pause after it.
  sox "$work/raw_$n.wav" -r 16000 -b 16 -c 1 "$work/ch_$n.wav" \
    silence 1 0.01 0.1% reverse silence 1 0.01 0.1% reverse pad 0 2.0
  parts+=("$work/ch_$n.wav")
done

# Half a second of lead-in, the chapters, and normalise to -3 dBFS peak.
sox "${parts[@]}" "$work/joined.wav"
sox "$work/joined.wav" -r 16000 -b 16 -c 1 "$out" pad 0.5 0 gain -n -3
echo "wrote $out ($(soxi -D "$out") s)"
