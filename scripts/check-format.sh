#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format
# (the repository's .clang-format) makes of it, and names the places.
# Build folders and other ignored files are left out. Fix with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard -z -- '*.cpp' '*.h' '*.hpp' '*.cc'; }
else
  list() {
    find . \( -path './build*' -o -path ./out -o -path ./.git \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0
  }
fi
list | xargs -0 -r clang-format --dry-run -Werror
