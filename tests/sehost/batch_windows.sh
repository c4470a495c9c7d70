#!/usr/bin/env bash
# sehost.exe on a whole folder as a Windows user gives it, under wine: 1,000
# generated files by folder, by a pattern in quotes and without (which the
# Command Prompt passes on unexpanded: sehost expands it, without regard to
# case), and by @LIST, each in one command, from a batch file run by
# `wine cmd /c`, and the quoted pattern once more straight from wine.
#   batch_windows.sh PREFIX SEHOST.EXE
set -euo pipefail

prefix=$1
program=$(realpath "$2")
source "$(dirname "${BASH_SOURCE[0]}")/../boundary/wine_prefix.sh"
wine_prefix_ready "$prefix" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=1000
python3 - "$work" "$files" <<'PY'
import os, struct, sys
work, count = sys.argv[1], int(sys.argv[2])
os.mkdir(os.path.join(work, "kit"))
lines = ["# the kit, names in the list's folder"]
for i in range(count):
    data = b"".join(struct.pack("<h", (k * 37) % 30000) for k in range(40 + i % 7))
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(os.path.join(work, "kit", "f%04d.wav" % i), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    lines.append("kit\\f%04d.wav" % i)
with open(os.path.join(work, "kit.txt"), "w", newline="\r\n") as f:
    f.write("\n".join(lines) + "\n")
PY

exe="Z:${program//\//\\}"
printf '@echo off\r\n"%s" load kit > folder.txt\r\n"%s" load "kit\\*.wav" > quoted.txt\r\n"%s" load kit\\F000?.WAV > bare.txt\r\n"%s" load @kit.txt > list.txt\r\n' \
  "$exe" "$exe" "$exe" "$exe" > "$work/run.bat"
(cd "$work" && timeout 300 "$wine" cmd /c run.bat)
(cd "$work" && timeout 300 "$wine" "$program" load 'kit\*.wav' > direct.txt)

failed=0
expect() {  # FILE FILES-LOADED ROWS
  local file=$work/$1 loaded=$2
  local summary="loaded: $loaded of $loaded files"
  [ "$loaded" -gt 255 ] && summary="$summary, 255 at a time in $(( (loaded + 254) / 255 )) loader instances"
  if ! tr -d '\r' <"$file" | grep -q "^$summary"; then
    echo "batch_windows.sh: $1 does not say \"$summary\":" >&2
    tail -n 12 "$file" >&2
    failed=1
  fi
  local rows
  # A loaded file's row: its number, then figures, no "empty:".
  rows=$(tr -d '\r' <"$file" | grep -E '^ *[0-9]+ ' | grep -vc ' empty: ' || true)
  if [ "$rows" -ne "$loaded" ]; then
    echo "batch_windows.sh: $1 has $rows loaded rows, not $loaded" >&2
    failed=1
  fi
}
expect folder.txt "$files"
expect quoted.txt "$files"
expect bare.txt 10
expect list.txt "$files"
expect direct.txt "$files"
# The pattern's names as the files have them, in the folder as written.
if ! grep -q 'kit\\f0999\.wav' "$work/quoted.txt" || ! grep -q 'kit\\f0009\.wav' "$work/bare.txt"; then
  echo "batch_windows.sh: the names are not those of the files" >&2
  failed=1
fi
# The folder written without a separator takes Windows' own: every form
# gives the same names, and so the same output.
for other in folder.txt direct.txt list.txt; do
  if ! cmp -s "$work/quoted.txt" "$work/$other"; then
    echo "batch_windows.sh: $other differs from quoted.txt" >&2
    diff "$work/quoted.txt" "$work/$other" | head -5 >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "batch_windows.sh: ok"
exit "$failed"
