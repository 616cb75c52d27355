#!/usr/bin/env bash
# Compiles, for Windows, every source that has Windows-only code and no Qt:
# the native backends and the units that choose them. A syntax check with the
# MinGW cross-compiler, so a Windows-only mistake shows up on Linux too.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$compiler" >/dev/null; then
  echo "The MinGW cross-compiler ($compiler) is not installed (scripts/install-deps.sh installs it)." >&2
  exit 1
fi

mapfile -t sources < <(
  { ls orvel/platform/win32/*.cpp 2>/dev/null; grep -rl --include='*.cpp' '_WIN32' orvel; } |
    sort -u | while read -r file; do
      grep -q '#include <Q' "$file" || echo "$file"
    done
)

status=0
for source in "${sources[@]}"; do
  if "$compiler" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I. "$source"; then
    echo "ok: $source"
  else
    echo "FAILED: $source"
    status=1
  fi
done
exit $status
