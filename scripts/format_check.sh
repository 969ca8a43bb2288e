#!/usr/bin/env bash
# Fails when a tracked C or C++ file is not formatted as the repository's .clang-format says (the
# files git tracks, so no build folder is looked at); clang-format -i FILE fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' |
  xargs -0 -r clang-format --dry-run --Werror
echo "format_check: $(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' | wc -l) files formatted"
