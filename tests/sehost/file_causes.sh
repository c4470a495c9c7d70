#!/usr/bin/env bash
# What sehost says of every file it cannot open and every file it cannot
# write, run as a user runs it: on Linux the program itself, on Windows
# sehost.exe under wine through `cmd /c`, as from a Command Prompt. Each case
# sets up its files in a fresh folder, runs sehost and checks the reason's
# code or words, the exit status, and that no file was harmed.
#   file_causes.sh PROGRAM EXAMPLES
#   file_causes.sh --wine PREFIX HOLDER PROGRAM EXAMPLES
# HOLDER: a Windows program that holds a file open with share mode 0 until
# its standard input ends (file_holder.exe). Cases that need a small or
# read-only file system mount a tmpfs in a user namespace of their own
# (unshare -Urm); where that is refused they are skipped and said so.
set -uo pipefail

wine_prefix=
holder=
if [ "${1:-}" = --wine ]; then
  wine_prefix=$2
  holder=$3
  shift 3
fi
program=$(realpath "$1")
examples=$(realpath "$2")

mounts=()  # tmpfs mounts made here, undone at the end
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  for m in "${mounts[@]}"; do umount -l "$m" 2>/dev/null; done
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

if [ -n "$wine_prefix" ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/../boundary/wine_prefix.sh"
  wine_prefix_ready "$wine_prefix" || exit 1
  exe="Z:${program//\//\\}"
  runner=(timeout 300 "$wine" cmd /c "$exe")
  sep='\'
else
  runner=("$program")
  sep=/
fi

failures=0
passes=0
out=
err=
status=0

# run ARGS...: sehost in the current folder; sets $out, $err, $status.
run() {
  status=0
  out=$("${runner[@]}" "$@" 2>"$work/.err") || status=$?
  out=${out//$'\r'/}
  err=$(tr -d '\r' <"$work/.err")
}

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() {
  failures=$((failures + 1))
  echo "FAIL: $1"
  printf '  exit %s\n  stdout: %s\n  stderr: %s\n' "$status" "$out" "$err"
}
skip() { echo "skipped: $1 ($2)"; }

# expect CASE TEXT [WHERE]: TEXT stands in $out (or in $err with WHERE=err).
expect() {
  local haystack=$out
  [ "${3:-out}" = err ] && haystack=$err
  if [[ $haystack == *"$2"* ]]; then pass "$1"; else fail "$1: no \"$2\""; fi
}
expect_status() {
  if [ "$status" -eq "$2" ]; then pass "$1: exit $2"; else fail "$1: exit $status, not $2"; fi
}
same_file() {  # CASE FILE COPY: FILE still holds what COPY holds
  if cmp -s "$2" "$3"; then pass "$1: $2 unchanged"; else fail "$1: $2 changed"; fi
}
# only_files CASE DIR NAMES...: DIR holds exactly NAMES (no temporary left).
only_files() {
  local case=$1 dir=$2
  shift 2
  local have want
  have=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  if [ "$have" = "$want" ]; then pass "$case: $dir holds $want"; else fail "$case: $dir holds $have, not $want"; fi
}

# in_tmpfs OPTIONS DIR SCRIPT: SCRIPT run by bash with a tmpfs mounted at DIR
# and sehost's command in "$@"; sets $out to all it prints and $status (99:
# no tmpfs could be mounted). On Linux the tmpfs is mounted in a user
# namespace of its own (unshare -Urm), which needs no privilege. Under wine
# the wineserver, which opens the files, must see it, and a namespace would
# hide it: it is mounted here, which only root may do.
namespaces=yes
unshare -Urm true 2>/dev/null || namespaces=
[ -n "$wine_prefix" ] && [ "$(id -u)" -ne 0 ] && namespaces=
in_tmpfs() {
  mkdir -p "$2"
  status=0
  if [ -n "$wine_prefix" ]; then
    if ! mount -t tmpfs -o "$1" tmpfs "$2" 2>/dev/null; then
      status=99
      return
    fi
    mounts+=("$work/$2")
    out=$(bash -c "$3" _ "${runner[@]}" 2>&1) || status=$?
    umount "$2" 2>/dev/null || umount -l "$2"
  else
    out=$(unshare -Urm bash -c "mount -t tmpfs -o $1 tmpfs $2 2>/dev/null || exit 99; $3" _ "${runner[@]}" 2>&1) ||
      status=$?
  fi
  out=${out//$'\r'/}
  err=$out
}

# hold FILE: another program holds FILE open until release.
hold() {
  if [ -n "$wine_prefix" ]; then
    coproc HOLD { "$wine" "$holder" "$1"; }
    local line
    read -r line <&"${HOLD[0]}"
    line=${line%$'\r'}
    [ "$line" = holding ] || fail "the holder did not hold $1: $line"
  else
    # On Linux: open and locked with flock, as far as Linux locks a file.
    rm -f "$work/.held"
    ( exec 9<"$1"; flock -x 9; : >"$work/.held"; exec sleep 60 ) >/dev/null 2>&1 &
    holder_pid=$!
    for _ in $(seq 100); do [ -e "$work/.held" ] && break; sleep 0.05; done
  fi
}
release() {
  if [ -n "$wine_prefix" ]; then
    exec {HOLD[1]}>&-
    wait "$HOLD_PID" 2>/dev/null
  else
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
  fi
}

cp "$examples/sine_loop.wav" a.wav
cp "$examples/float_region.wav" b.wav
long() { printf "$1%.0s" $(seq "$2"); }

# ---------------------------------------------------------------------------
# Files that cannot be opened: the module's refusal is only an empty slot;
# sehost names the cause.
# ---------------------------------------------------------------------------
# A folder given by a name that ends in .wav is given to the module as a file
# pin would give it (other folders stand for their .wav files).
mkdir folder.wav
if [ -n "$wine_prefix" ]; then device=NUL; else device=/dev/null; fi
run load --json missing.wav "nodir${sep}x.wav" "a.wav${sep}x.wav" folder.wav "$device" ""
expect_status "cannot open" 0
for code in '"argument":"missing.wav","stamp":-1,"refusal":"not-found"' \
            '"refusal":"folder-not-found"' '"refusal":"folder-is-file"' \
            '"argument":"folder.wav","stamp":-1,"refusal":"is-folder"' '"refusal":"not-a-file"' \
            '"argument":"","stamp":-1,"refusal":"no-name"'; do
  expect "cannot open: $code" "$code"
done
run load missing.wav "nodir${sep}x.wav"
expect "not found, in words" 'there is no file "missing.wav" in the current folder'
expect "folder not found, in words" 'the folder "nodir" does not exist'
# Devices by every name: on Windows the reserved names in any case and with
# an extension (the console, opened for reading, does not say it is one).
if [ -n "$wine_prefix" ]; then devices=(CON con.wav NUL COM1 "sub${sep}aux.wav"); else devices=(/dev/null /dev/zero); fi
run load --json "${devices[@]}"
for d in "${devices[@]}"; do
  expect "device $d" "\"argument\":\"${d//\\/\\\\}\",\"stamp\":-1,\"refusal\":\"not-a-file\""
done
run plot --out "$device" a.wav
expect "device as a folder" "slot 0: cannot write $device${sep}slot0.svg: \"$device\" is a device, not a folder"
expect_status "device as a folder" 1
run prepare --out "$device" --loop 1:2 a.wav
expect "device as a folder: prepare" "a.wav: cannot be prepared: cannot write $device${sep}a.prepared.wav: \"$device\" is a device, not a folder"

# Held open by another program: on Windows it loads only when that program
# lets others read it; on Linux a file held open (and flock-ed) always loads.
hold a.wav
run load a.wav b.wav
if [ -n "$wine_prefix" ]; then
  expect "in use" "another program has the file open and lets no other program read it"
  expect "in use: the other file loads" "loaded: 1 of 2 files"
  run prepare --loop 1:2 a.wav
  expect "in use: prepare" "a.wav: cannot be prepared: the file cannot be read: another program has the file open"
else
  expect "held open on Linux: loads" "loaded: 2 of 2 files"
fi
release

# A name the module's ANSI file functions cannot express.
cp a.wav café.wav
cp a.wav あ.wav
run load --json café.wav あ.wav
if [ -n "$wine_prefix" ]; then
  expect "code page: a name of the code page loads" '"argument":"café.wav","stamp":1'
  expect "code page: a name outside it" '"argument":"あ.wav","stamp":-1,"refusal":"name-not-in-code-page"'
  run load あ.wav
  expect "code page, in words" 'the name holds U+3042 "あ", which the Windows code page 1252 lacks'
  run prepare --loop 1:2 あ.wav
  expect "code page: prepare names the copy's characters" 'holds U+3042 "あ", which the Windows code page 1252 lacks'
  # A file that needs no copy, which the module cannot open: said as load says it.
  run prepare あ.wav
  expect "code page: prepare says why the module cannot open it" \
    'あ.wav: cannot be prepared: the name holds U+3042 "あ", which the Windows code page 1252 lacks: the module opens names in that code page'
  # The console: names printed with WriteConsoleW, as the user wrote them.
  if command -v script >/dev/null; then
    console=$(script -qc "$(printf '%q ' "${runner[@]}" load café.wav)" /dev/null | tr -d '\r')
    if [[ $console == *"café.wav"*"loaded: 1 of 1 file"* ]]; then pass "console: café.wav printed as written"
    else fail "console: $console"; fi
  else
    skip "console" "no script(1)"
  fi
else
  expect "UTF-8 names load on Linux" '"argument":"あ.wav","stamp":2'
fi

# Longer than the file functions take.
if [ -n "$wine_prefix" ]; then
  # Windows takes 259 characters with the folders, here Z: and $work; wine
  # opens names of up to 260 characters as given, so the longer one is
  # longer than that as well.
  dir=$(long d 200)
  mkdir "$dir"
  here=$(( 2 + ${#work} + 1 + ${#dir} + 1 ))
  fits=$(long f $(( 259 - here - 4 ))).wav
  too=$(long f 57).wav
  cp a.wav "$dir/$fits"
  cp a.wav "$dir/$too"
  run load --json "$dir\\$fits" "$dir\\$too"
  expect "long name: 259 characters load" '"stamp":1,'
  expect "long name: longer" '"stamp":-1,"refusal":"name-too-long-to-open"'
  run load "$dir\\$too"
  expect "long name, in words" \
    "the name with its folders is $(( here + ${#too} )) characters long, longer than the 259 characters"
else
  cp a.wav "$(long n 251).wav"
  run load --json "$(long n 251).wav" "$(long n 252).wav"
  expect "long name: 255 bytes load" '"stamp":1,'
  expect "long name: 256 bytes" '"stamp":-1,"refusal":"name-too-long-to-open"'
  run load "$(long n 252).wav"
  expect "long name, in words" "one name in it is 256 bytes long, longer than the 255 bytes the file functions take"
fi

# ---------------------------------------------------------------------------
# Files that cannot be written: each picture on its own line, the others
# still written, exit status 1, the earlier file left as it was.
# ---------------------------------------------------------------------------
mkdir pics
run plot --out pics a.wav b.wav
expect_status "plot" 0
cp pics/slot0.svg slot0.before
cp pics/slot1.svg slot1.before

# A read-only picture is not replaced.
if [ -n "$wine_prefix" ]; then "$wine" cmd /c attrib +r 'pics\slot0.svg' >/dev/null; else chmod a-w pics/slot0.svg; fi
run plot --out pics b.wav a.wav
expect "read-only file" "slot 0: cannot replace pics${sep}slot0.svg: the file is read-only"
expect "read-only file: the other picture" "slot 1: wrote pics${sep}slot1.svg (a.wav)"
expect_status "read-only file" 1
same_file "read-only file" pics/slot0.svg slot0.before
if [ -n "$wine_prefix" ]; then "$wine" cmd /c attrib -r 'pics\slot0.svg' >/dev/null; else chmod u+w pics/slot0.svg; fi

# In use: on Windows a picture that a program holds open is neither replaced
# nor removed; on Linux it is replaced (the program keeps the old file).
cp slot1.before pics/slot1.svg
hold pics/slot1.svg
run plot --out pics a.wav b.wav
expect "in use: the other picture" "slot 0: wrote pics${sep}slot0.svg (a.wav)"
if [ -n "$wine_prefix" ]; then
  expect "in use" "slot 1: cannot replace pics${sep}slot1.svg: another program has the file open"
  expect_status "in use" 1
  run plot --out pics a.wav
  expect "in use: an old picture" "cannot remove pics${sep}slot1.svg: another program has the file open (a picture of an earlier run)"
  release
  same_file "in use" pics/slot1.svg slot1.before
else
  expect "held open on Linux: replaced" "slot 1: wrote pics${sep}slot1.svg (b.wav)"
  release
fi

# A folder that is not there, a file where a folder should be, a name too long.
if [ -n "$wine_prefix" ]; then
  run plot --out 'Q:\pictures' a.wav
  expect "folder missing" 'slot 0: cannot write Q:\pictures\slot0.svg: the folder "Q:" does not exist'
else
  ln -s "$work/unplugged/pictures" gone
  run plot --out gone a.wav
  expect "folder missing" 'slot 0: cannot write gone/slot0.svg: the folder "gone" does not exist'
fi
expect_status "folder missing" 1
run plot --out "a.wav${sep}pictures" a.wav
expect "not a folder" "cannot write a.wav${sep}pictures${sep}slot0.svg: \"a.wav\" is a file, not a folder"
run plot --out "$(long p 300)" a.wav
expect "name too long" "one name in it is 300"
expect_status "name too long" 1
run load --dump "a.wav${sep}dump" a.wav
expect "--dump: not a folder" "sehost: --dump: cannot write a.wav${sep}dump: \"a.wav\" is a file, not a folder" err
expect "--dump: the table still prints" "loaded: 1 of 1 file"
expect_status "--dump: not a folder" 1
run prepare --out "a.wav${sep}copies" --loop 1:2 a.wav
expect "prepare: not a folder" "a.wav: cannot be prepared: cannot write a.wav${sep}copies${sep}a.prepared.wav: \"a.wav\" is a file"

# A full disk and a read-only one: a tmpfs of 40 KiB holds one picture.
if [ -n "$namespaces" ]; then
  in_tmpfs size=40k full '"$@" plot --out full a.wav b.wav'
  if [ "$status" -eq 99 ]; then
    skip "disk full, read-only folder" "no tmpfs can be mounted in a user namespace here"
  else
    expect "disk full: the first picture" "slot 0: wrote full${sep}slot0.svg (a.wav)"
    expect "disk full" "slot 1: cannot write full${sep}slot1.svg: the disk is full"
    expect_status "disk full" 1
    # An earlier picture whose replacement does not fit is kept, and nothing
    # is left beside it.
    in_tmpfs size=40k full 'cp slot0.before full/slot0.svg && "$@" plot --out full b.wav
                            cmp -s slot0.before full/slot0.svg && echo kept; echo "left: $(ls -A full)"'
    expect "disk full: an earlier picture" "slot 0: cannot write full${sep}slot0.svg: the disk is full"
    expect "disk full: the earlier picture is kept" "kept"
    expect "disk full: nothing left" "left: slot0.svg"
    in_tmpfs size=40k full '"$@" prepare --out full --loop 1:2 b.wav; echo "left: $(ls -A full)."'
    expect "disk full: prepare" "b.wav: cannot be prepared: cannot write full${sep}b.prepared.wav: the disk is full"
    expect "disk full: prepare leaves nothing" "left: ."
    in_tmpfs size=16k full '"$@" load --dump full a.wav b.wav'
    expect "disk full: --dump" "sehost: --dump: cannot write full${sep}slot0.cells: the disk is full"
    expect "disk full: --dump, the table" "loaded: 2 of 2 files"
    expect_status "disk full: --dump" 1
    in_tmpfs ro read-only '"$@" plot --out read-only a.wav'
    expect "read-only folder" "slot 0: cannot write read-only${sep}slot0.svg: the folder \"read-only\" is read-only"
    expect_status "read-only folder" 1
    in_tmpfs ro read-only '"$@" prepare --out read-only --loop 1:2 a.wav'
    expect "read-only folder: prepare" "cannot write read-only${sep}a.prepared.wav: the folder \"read-only\" is read-only"
  fi
else
  skip "disk full, read-only folder" "no tmpfs can be mounted here (Linux: unshare -Urm; wine: root)"
fi
# A file the run reads is never replaced, nor removed as an earlier output;
# a file of a slot's name that sehost did not write is left alone.
mkdir inputs
run render --seconds 0.01 --out inputs a.wav a.wav
cp inputs/slot0.render.wav slot0.before
echo "my own" >inputs/slot5.render.wav
run render --seconds 0.02 --out inputs b.wav "inputs${sep}slot0.render.wav"
expect "input: not replaced" "slot0.render.wav: this run reads that file"
expect "input: the other render" "slot 1: wrote inputs"
expect_status "input: not replaced" 1
same_file "input" inputs/slot0.render.wav slot0.before
run render --seconds 0.02 --out inputs "inputs${sep}slot1.render.wav"
expect "input: not removed" "slot 0: wrote"
[[ $out == *"removed"*"slot1.render.wav"* ]] && fail "input: removed" || pass "input: not removed as an earlier render"
only_files "input: what is left" inputs slot0.render.wav slot1.render.wav slot5.render.wav

# Windows: a folder name that ends in a space or a dot is refused before any
# folder is made (Windows would make one without it, and find none then).
if [ -n "$wine_prefix" ]; then
  for out_dir in "snd " "o. " "deep\\sub."; do
    run render --seconds 0.01 --out "$out_dir" a.wav
    expect "folder name end: $out_dir" "the folder name \"${out_dir##*\\}\" ends in a space or a dot"
    expect_status "folder name end: $out_dir" 1
  done
  [ ! -e snd ] && [ ! -e o ] && [ ! -e deep ] && pass "folder name end: no folder made" ||
    fail "folder name end: a folder was made: $(ls -d snd o deep 2>/dev/null)"

  # Ctrl+C (wine turns SIGINT into the console's Ctrl+C event): the
  # temporary being written is removed.
  mkdir interrupted
  "$wine" "$program" render --seconds 3600 --out interrupted a.wav >/dev/null 2>&1 &
  writer=$!
  for _ in $(seq 1500); do [ -n "$(ls -A interrupted)" ] && break; sleep 0.02; done
  left=$(ls -A interrupted)
  if [[ $left == "~sehost"* ]]; then pass "Ctrl+C: the temporary is named $left"; else fail "Ctrl+C: no temporary: $left"; fi
  kill -INT "$writer"
  wait "$writer"
  left=$(ls -A interrupted)
  if [ -z "$left" ]; then pass "Ctrl+C: the temporary removed"; else fail "Ctrl+C: left $left"; fi
fi

# On Windows the last plot of a.wav alone removed slot 1's seam view, and not
# its picture, which a program held open.
if [ -n "$wine_prefix" ]; then
  only_files "no temporary left" pics slot0.seam.svg slot0.svg slot1.svg
else
  only_files "no temporary left" pics slot0.seam.svg slot0.svg slot1.seam.svg slot1.svg
fi

echo "file_causes.sh: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
