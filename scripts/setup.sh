#!/usr/bin/env bash
# Installs what hushcut needs to build and test on Debian 12. Does nothing when all of it is there.
# yyjson 0.12 is not in Debian 12's own suite: its two packages are fetched from the unstable suite of
# the same archive this machine already uses, through a private source list, so the machine's own
# package sources stay as they were.
set -euo pipefail

packages=(build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
          clang clang-format libclang-rt-dev sox libcli11-dev espeak-ng python3)
yyjson_min=0.12.0

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

yyjson_ok() {
  local v
  v=$(dpkg-query -W -f='${Version}' libyyjson-dev 2>/dev/null) || return 1
  installed libyyjson-dev && dpkg --compare-versions "$v" ge "$yyjson_min"
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The archive address of this machine's main Debian suite, from its own apt sources.
debian_archive() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  # One-line format: deb [options] URI suite components
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    case "$f" in *.sources) continue ;; esac
    awk -v s="$codename" '$1 == "deb" { sub(/\[[^]]*\] */, ""); if ($3 == s) { print $2; exit } }' "$f"
  done | head -n 1 | grep . && return 0
  # deb822 format: blocks with URIs: and Suites: lines
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    case "$f" in *.sources) ;; *) continue ;; esac
    awk -v s="$codename" '
      /^[ \t]*$/ { if (uri != "" && hit) { print uri; exit } uri = ""; hit = 0; next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) hit = 1 }
      END { if (uri != "" && hit) print uri }' "$f"
  done | head -n 1 | grep .
}

if ! yyjson_ok; then
  archive=$(debian_archive) || { echo "setup: no Debian archive found in the apt sources" >&2; exit 1; }
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  echo "deb [signed-by=$keyring] $archive unstable main" >"$work/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-"
               -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
  echo "setup: fetching yyjson $yyjson_min from the unstable suite"
  as_root apt-get "${apt_private[@]}" update -qq
  (cd "$work" && as_root apt-get "${apt_private[@]}" download libyyjson0 libyyjson-dev)
  as_root dpkg -i "$work"/libyyjson0_*.deb "$work"/libyyjson-dev_*.deb
  yyjson_ok || { echo "setup: yyjson >= $yyjson_min could not be installed" >&2; exit 1; }
fi
