#!/usr/bin/env bash
# Lints the window's QML through the target that Qt generates for the module, in the build
# folder given (build by default), and fails on any warning. qmllint fails by itself on a
# finding of the warning level; the printed warnings are counted as well, so that one shown
# as a warning fails the command whatever the exit status, and the failure says how many.
set -euo pipefail
build_dir="${1:-build}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

status=0
cmake --build "$build_dir" --target vadm_ui_qmllint >"$log" 2>&1 || status=$?
# The build tool's lines echo the whole qmllint command; only the findings are worth reading.
grep -v -e '^\[[0-9]*/[0-9]*\] ' -e '^cd ' -e '^FAILED: ' "$log" || true

warnings="$(grep -c '^Warning: ' "$log" || true)"
if ((status != 0 || warnings != 0)); then
  echo "qmllint: ${warnings} warning(s) in ui/ (exit status ${status})" >&2
  exit 1
fi
