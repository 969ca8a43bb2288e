#!/usr/bin/env bash
# Installs what hushcut needs to build and test on Debian 12. Does nothing when all of it is there.
#   scripts/setup.sh            the native build, its tests and the tool
#   scripts/setup.sh --cross    also the aarch64 cross build and the emulated runs under qemu-user
# The aarch64 libraries come through Debian's multiarch: the arm64 architecture is added to dpkg,
# the machine's package sources are otherwise left as they were.
# yyjson 0.12 is not in Debian 12's own suite: its packages, for both architectures, are fetched
# from the unstable suite of the same archive this machine already uses, through a private source
# list. They depend only on the C library, which Debian 12's own satisfies.
# Prints one line for each package it installs; apt's and dpkg's own output goes to a log that is
# shown only when a step fails.
set -euo pipefail

cross=false
case "${1:-}" in
  "") ;;
  --cross) cross=true ;;
  *) echo "usage: scripts/setup.sh [--cross]" >&2; exit 2 ;;
esac

packages=(build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
          clang clang-format libclang-rt-dev sox libcli11-dev espeak-ng python3
          libavformat-dev libavcodec-dev libavutil-dev ffmpeg flac mpg123 python3-mutagen python3-numpy
          python3-pytest python3-venv python3-pip python3-setuptools libebur128-dev chromium fonts-dejavu-core
          fillets-ng-data-cs fillets-ng-data-nl python3-distributed python3-tqdm mediainfo)
cross_arch=arm64
cross_packages=()
yyjson_min=0.12.0
yyjson_archs=("$(dpkg --print-architecture)")
if $cross; then
  packages+=(g++-aarch64-linux-gnu qemu-user-static)
  # Libraries the aarch64 build links that are not part of the cross toolchain; the headers of
  # CLI11 and GoogleTest's sources are architecture-independent and come with the list above.
  cross_packages=(libgtest-dev)
  yyjson_archs+=("$cross_arch")
fi

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

yyjson_ok() {
  local a v
  for a in "${yyjson_archs[@]}"; do
    v=$(dpkg-query -W -f='${Version}' "libyyjson-dev:$a" 2>/dev/null) || return 1
    installed "libyyjson-dev:$a" && dpkg --compare-versions "$v" ge "$yyjson_min" || return 1
  done
}

log=$(mktemp)
work=""
# apt, as root, writes into the private lists and cache.
cleanup() {
  rm -f "$log"
  if [ -n "$work" ]; then as_root rm -rf "$work"; fi
}
trap cleanup EXIT

# Runs a command with its output sent to the log; on failure shows the log and stops.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "setup: failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in ${cross_packages[@]+"${cross_packages[@]}"}; do installed "$p:$cross_arch" || missing+=("$p:$cross_arch"); done
# The fetched arm64 yyjson depends on the arm64 C library. Multiarch needs it at the host's own
# version, which is asked for so that apt does not upgrade the host's C library along with it;
# only when the archive no longer has that version does apt choose.
cross_libc=""
if $cross && ! installed "libc6:$cross_arch"; then cross_libc=libc6:$cross_arch; fi

if [ ${#missing[@]} -gt 0 ] || [ -n "$cross_libc" ]; then
  if $cross && ! dpkg --print-foreign-architectures | grep -qx "$cross_arch"; then
    echo "setup: adding the $cross_arch architecture"
    quietly as_root dpkg --add-architecture "$cross_arch"
  fi
  for p in "${missing[@]}" $cross_libc; do echo "setup: installing $p"; done
  quietly as_root apt-get update
  if [ -n "$cross_libc" ]; then
    host_libc=$(dpkg-query -W -f='${Version}' libc6)
    if apt-cache show "$cross_libc=$host_libc" >/dev/null 2>&1; then cross_libc+="=$host_libc"; fi
    missing+=("$cross_libc")
  fi
  quietly as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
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
  # apt fetches as its own unprivileged user, which must be able to enter the folder.
  chmod 755 "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
  echo "deb [signed-by=$keyring] $archive unstable main" >"$work/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=-"
               -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
  # Both architectures at once: multiarch wants the same version of each, so the host's pair is
  # fetched again with the other even when only the other is missing.
  debs=()
  for a in "${yyjson_archs[@]}"; do
    for p in libyyjson0 libyyjson-dev; do
      echo "setup: installing $p:$a from the unstable suite"
      debs+=("$p:$a")
    done
  done
  if ! as_root apt-get "${apt_private[@]}" update >>"$log" 2>&1; then
    # A mirror or snapshot of the archive may serve the suite's Release file past its Valid-Until
    # date. Its signature is still checked; only then is the date let pass, and it is said so.
    grep -q 'is expired' "$log" || { echo "setup: failed: apt-get update (unstable)" >&2; cat "$log" >&2; exit 1; }
    echo "setup: the unstable suite's signed Release file is past its Valid-Until date; using it"
    apt_private+=(-o "Acquire::Check-Valid-Until=false")
    quietly as_root apt-get "${apt_private[@]}" update
  fi
  (cd "$work" && quietly as_root apt-get "${apt_private[@]}" download "${debs[@]}")
  quietly as_root dpkg -i "$work"/libyyjson*.deb
  yyjson_ok || { echo "setup: yyjson >= $yyjson_min could not be installed" >&2; exit 1; }
fi
