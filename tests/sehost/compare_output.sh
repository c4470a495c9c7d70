#!/usr/bin/env bash
# Runs sehost in a folder and compares its standard output with expected text.
#   compare_output.sh [--wine PREFIX] EXPECTED FOLDER PROGRAM ARGS...
# With --wine the program is a Windows executable, run under wine in the
# private prefix PREFIX (made on first use, shared with the other wine tests
# of the build through the same lock). File arguments are passed as they are,
# relative to FOLDER, so that both builds see the same names.
set -euo pipefail

wine_prefix=
if [ "${1:-}" = --wine ]; then
  wine_prefix=$2
  shift 2
fi
expected=$1
folder=$2
shift 2

run=("$@")
if [ -n "$wine_prefix" ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/../boundary/wine_prefix.sh"
  wine_prefix_ready "$wine_prefix" || exit 1
  run=(timeout 300 "$wine" "${run[@]}")
fi

actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
status=0
(cd "$folder" && "${run[@]}") >"$actual" || status=$?
if [ "$status" -ne 0 ]; then
  echo "compare_output.sh: exit status $status" >&2
  exit 1
fi
if ! diff -u "$expected" "$actual"; then
  echo "compare_output.sh: the output differs from $expected" >&2
  exit 1
fi
