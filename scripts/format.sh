#!/usr/bin/env bash
# Formats the C++ of the project with the repository's .clang-format; with --check it changes
# nothing and fails, naming the files, when any file is not formatted.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -d '' files < <(find src ui tests bench \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

if [[ "${1:-}" == "--check" ]]; then
  if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
    clang-format --dry-run "${files[@]}" 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' |
      cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
    echo "Run 'make format' to format them." >&2
    exit 1
  fi
else
  clang-format -i "${files[@]}"
fi
