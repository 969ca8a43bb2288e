# Sourced by the bench scripts: the timed rounds. The script defines run NAME FILE, which prints
# "wall cpu rss" (and any figures of its own after them), and sets $results, the file of times.
table() { # rounds key file names...: one untimed round, then the timed ones, into $results
  local n=$1 key=$2 f=$3 name r
  shift 3
  for name in "$@"; do run "$name" "$f" >/dev/null; done # into the page cache
  for ((r = 1; r <= n; r++)); do
    for name in "$@"; do echo "$key $name $(run "$name" "$f" | tail -1)" >>"$results"; done
    echo "bench: $key, round $r of $n done" >&2
  done
}
