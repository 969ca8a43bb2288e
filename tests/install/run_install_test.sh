#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds and runs a small C program against
# it, once through find_package(hushcut) and once through pkg-config.
#   run_install_test.sh BUILD_DIR C_COMPILER TOOLS(ON/OFF) [SANITIZE]
set -euo pipefail
build=$1 cc=$2 tools=$3 sanitize=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# A sanitized library needs its runtime linked into the program that loads it.
flags=${sanitize:+-fsanitize=$sanitize}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libhushcut.so' | head -n 1)")
expected=("$prefix/include/hushcut.h" "$libdir/pkgconfig/hushcut.pc")
[ "$tools" = ON ] && expected+=("$prefix/bin/hushcut")
for f in "${expected[@]}" \
         "$libdir/cmake/hushcut/hushcutConfig.cmake" "$libdir/cmake/hushcut/hushcutConfigVersion.cmake"; do
  [ -e "$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
# The development link leads to the SONAME link, which leads to the real file.
soname=$(readlink "$libdir/libhushcut.so")
real=$(readlink "$libdir/$soname")
[[ $soname =~ ^libhushcut\.so\.[0-9]+$ && $real =~ ^libhushcut\.so\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "unexpected library links: libhushcut.so -> $soname -> $real" >&2; exit 1; }
[ -f "$libdir/$real" ]

# The installed tool finds the installed library by itself.
if [ "$tools" = ON ]; then "$prefix/bin/hushcut" --version; fi

# With the tool come its man page (where the build could run the tool to make it) and its bash
# and zsh completions, each where those shells look under the prefix.
if [ "$tools" = ON ]; then
  extras=("$prefix/share/bash-completion/completions/hushcut" "$prefix/share/zsh/site-functions/_hushcut")
  [ -f "$build/man/hushcut.1" ] && extras+=("$prefix/share/man/man1/hushcut.1")
  for f in "${extras[@]}"; do
    [ -s "$f" ] || { echo "missing after install: $f" >&2; exit 1; }
  done
  if [ -f "$build/man/hushcut.1" ]; then
    for section in '^\.TH HUSHCUT 1' '^\.SH "HUSHCUT ANALYZE"' '^\.SH "HUSHCUT SPLIT"' \
                   '^\.SH "HUSHCUT MARK"' '^\.SH "HUSHCUT CHECK"' 'threshold-db'; do
      grep -q "$section" "$prefix/share/man/man1/hushcut.1" ||
        { echo "man page: no match for $section" >&2; exit 1; }
    done
    if command -v man >/dev/null; then
      page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/hushcut.1" 2>/dev/null)
      [[ $page == *"hushcut - finds the silences"* ]] || { echo "man cannot render the page" >&2; exit 1; }
    fi
  fi
  bash -c "source '$prefix/share/bash-completion/completions/hushcut'
    COMP_WORDS=(hushcut split --mar); COMP_CWORD=2; _hushcut; [ \"\${COMPREPLY[*]}\" = --markers ]
    COMP_WORDS=(hushcut split x --markers ''); COMP_CWORD=4; _hushcut
    [ \"\${COMPREPLY[*]}\" = 'cue audacity ffmetadata vtt podcast youtube' ]" ||
    { echo "bash completion: split's flags or markers not completed" >&2; exit 1; }
fi

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log"
cmake --build "$work/cmake-build" >"$work/build.log"
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exact-version="$(pkg-config --modversion hushcut)" hushcut
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $flags "$here/consumer.c" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs hushcut) -lm
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"

# The README's C example, built with the README's own command; the compiler and the loader are told
# of the prefix as an install under /usr/local would need no telling.
sed -n '/^Save this as `host.c`:$/,/^```$/{/^```c$/,/^```$/p}' "$here/../../README.md" | sed '1d;$d' >"$work/host.c"
grep -q hushcut_analyze_pcm "$work/host.c" || { echo "README: the C example was not found" >&2; exit 1; }
build_cmd=$(grep -o 'cc host.c -o host -lhushcut -lm' "$here/../../README.md" | head -n 1)
[ -n "$build_cmd" ] || { echo "README: the build command of the C example was not found" >&2; exit 1; }
# shellcheck disable=SC2086
(cd "$work" && CPATH=$prefix/include LIBRARY_PATH=$libdir "$cc" $flags ${build_cmd#cc })
out=$(cd "$work" && LD_LIBRARY_PATH=$libdir ./host)
[[ $out == *'"i":2,'* && $out != *'"i":3,'* ]] ||
  { echo "README example: expected two chapters, got: $out" >&2; exit 1; }
echo "install test: ok"
