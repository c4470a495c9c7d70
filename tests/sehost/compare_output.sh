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
  export WINEPREFIX=$wine_prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  unset DISPLAY
  wine=$(command -v wine || true)
  if [ -z "$wine" ] && [ -x /usr/lib/wine/wine ]; then wine=/usr/lib/wine/wine; fi
  if [ -z "$wine" ]; then
    echo "wine not found (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$wine_prefix")"
  (
    flock 9
    if [ ! -f "$wine_prefix/.ready" ]; then
      rm -rf "$wine_prefix"
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1
      touch "$wine_prefix/.ready"
    fi
  ) 9>"$wine_prefix.lock"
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
