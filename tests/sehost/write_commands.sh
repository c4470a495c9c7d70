#!/usr/bin/env bash
# Runs the sehost commands that write files (prepare, plot, render) on a copy
# of the bundled examples, loads what they wrote, and compares all they print
# on standard output, with each exit status and a hash of each plot and
# render, with expected text.
#   write_commands.sh [--wine PREFIX] EXPECTED EXAMPLES PROGRAM
# With --wine the program is a Windows executable, run under wine in the
# private prefix PREFIX (shared with the other wine tests of the build).
set -euo pipefail

wine_prefix=
if [ "${1:-}" = --wine ]; then
  wine_prefix=$2
  shift 2
fi
expected=$1
examples=$2
program=$3

# The names typed below use the system's separator, as its users type them.
runner=("$program")
sep=/
if [ -n "$wine_prefix" ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/../boundary/wine_prefix.sh"
  wine_prefix_ready "$wine_prefix" || exit 1
  runner=(timeout 300 "$wine" "$program")
  sep='\'
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
cp "$examples"/*.wav "$work/in/"

run() {
  local status=0
  (cd "$work/in" && "${runner[@]}" "$@") || status=$?
  echo "exit $status"
}

{
  run prepare --out prepared float_region.wav list_pad_byte.wav sine_loop.wav stereo_24bit.wav
  run prepare --out prepared list_pad_byte.wav
  run prepare --out looped --loop 100:2000 --alternating --play 50:3000 sine_loop.wav
  run prepare --out looped --force --loop 0:99999 sine_loop.wav
  run load "prepared${sep}list_pad_byte.prepared.wav" "looped${sep}sine_loop.prepared.wav"
  # --snap: the alternating loop that turns on zero crossings, moved to turns without a click.
  run prepare --out snapped --loop 2000:8000 --alternating --snap float_region.wav
  run load "snapped${sep}float_region.prepared.wav"
  run plot --out plots --lofi 2 "looped${sep}sine_loop.prepared.wav" list_pad_byte.wav stereo_24bit.wav
  # The plots themselves: the same bytes from both builds.
  for svg in "$work"/in/plots/*.svg; do
    echo "$(basename "$svg") $(sha256sum <"$svg" | cut -c1-16)"
  done
  # Renders: a second run over fewer files leaves the renders of its slots only.
  run render --out renders --seconds 0.5 float_region.wav list_pad_byte.wav sine_loop.wav stereo_24bit.wav
  run render --out renders --loops 3 --lofi 2 --rate 48000 sine_loop.wav float_region.wav
  for render in "$work"/in/renders/*; do
    echo "$(basename "$render") $(sha256sum <"$render" | cut -c1-16)"
  done
} >"$work/actual"

# Windows: the same lines, every path sehost prints or makes with backslashes
# (the outputs hold no other backslash), against the one expected text.
if [ -n "$wine_prefix" ]; then
  if ! grep -qF 'written prepared\list_pad_byte.prepared.wav' "$work/actual" ||
     ! grep -qF 'wrote plots\slot0.svg' "$work/actual" || grep -qE '(plots|prepared|renders)/' "$work/actual"; then
    echo "write_commands.sh: the Windows paths are not written with backslashes:" >&2
    grep -n 'wrote\|written' "$work/actual" | head -5 >&2
    exit 1
  fi
  sed -i 's#\\#/#g' "$work/actual"
fi

if ! diff -u "$expected" "$work/actual"; then
  echo "write_commands.sh: the output differs from $expected" >&2
  exit 1
fi
