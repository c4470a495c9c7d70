#!/usr/bin/env bash
# Runs a Windows test program under wine in a private prefix.
#   run_wine.sh <prefix dir> <line the program prints on success> <program.exe> [args...]
#   run_wine.sh <prefix dir> --gtest <GoogleTest program.exe> [args...]
# Passes only when the program exits with 0 and printed that line: after a
# crash that unwound through a broken stack, wine's exit status is not
# always trustworthy. With --gtest the line is GoogleTest's own summary of a
# run in which every one of at least one test passed; the output names any
# failing test.
# Arguments that name existing files are passed as Windows paths (Z: maps /).
# The prefix is made on first use; concurrent first uses wait for each other.
set -euo pipefail

prefix=$1
success_line=$2
shift 2
case $prefix in
  /?*) ;;
  *) echo "run_wine.sh: the prefix must be an absolute path" >&2; exit 2 ;;
esac

source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
wine_prefix_ready "$prefix" || exit 1

args=()
for a in "$@"; do
  if [ -e "$a" ]; then
    a=$(realpath "$a")
    a="Z:${a//\//\\}"
  fi
  args+=("$a")
done

output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
timeout 300 "$wine" "${args[@]}" >"$output" 2>&1 || status=$?
tr -d '\r' <"$output"
if [ "$status" -ne 0 ]; then
  echo "run_wine.sh: exit status $status" >&2
  exit 1
fi
if [ "$success_line" = --gtest ]; then
  if tr -d '\r' <"$output" | grep -q '^\[  FAILED  \]' ||
     ! tr -d '\r' <"$output" | grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.$'; then
    echo "run_wine.sh: GoogleTest did not report that every test passed" >&2
    exit 1
  fi
elif ! tr -d '\r' <"$output" | grep -qxF -- "$success_line"; then
  echo "run_wine.sh: the program did not print \"$success_line\"" >&2
  exit 1
fi
