#!/usr/bin/env bash
# sehost.exe as a Windows user types it at the Command Prompt, from a batch
# file run by `wine cmd /c`: lists saved in each of Notepad's encodings, a
# quoted folder that ends in a backslash, the help asked for the Windows
# way, and sehost.exe without its module beside it or with a file that is
# no DLL there; and both in a folder whose name is not ASCII.
#   prompt_windows.sh PREFIX SEHOST.EXE MODULE.DLL EXAMPLES
set -uo pipefail

prefix=$1
program=$(realpath "$2")
module=$(realpath "$3")
examples=$(realpath "$4")
source "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../boundary/wine_prefix.sh"
wine_prefix_ready "$prefix" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/kit" "$work/my samples" "$work/alone" "$work/broken" "$work/Müller"
cp "$examples/sine_loop.wav" "$work/kit/sine.wav"
cp "$examples/sine_loop.wav" "$work/kit/café.wav"
cp "$examples/sine_loop.wav" "$work/my samples/a.wav"
cp "$program" "$work/alone/sehost.exe"
cp "$program" "$work/broken/sehost.exe"
printf 'not a library\r\n' >"$work/broken/OrlinWavLoader.dll"
cp "$program" "$module" "$work/Müller/"
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
names = "# the kit\r\nkit\\café.wav\r\nkit\\sine.wav\r\n"
for file, data in [("utf8.txt", names.encode("utf-8")),
                   ("utf8bom.txt", b"\xef\xbb\xbf" + names.encode("utf-8")),
                   ("unicode.txt", b"\xff\xfe" + names.encode("utf-16-le")),
                   ("unicodebe.txt", b"\xfe\xff" + names.encode("utf-16-be")),
                   ("ansi.txt", names.encode("cp1252"))]:
    with open(f"{work}/{file}", "wb") as f:
        f.write(data)
PY

exe="Z:${program//\//\\}"
{
  printf '@echo off\r\n'
  for list in utf8 utf8bom unicode unicodebe ansi; do
    printf '"%s" load @%s.txt > %s.out 2>&1\r\n>%s.status echo %%ERRORLEVEL%%\r\n' "$exe" "$list" "$list" "$list"
  done
  printf '"%s" load "my samples\\" > quote.out 2>&1\r\n>quote.status echo %%ERRORLEVEL%%\r\n' "$exe"
  printf '"%s" plot --out "my samples\\" kit\\sine.wav > quotevalue.out 2>&1\r\n>quotevalue.status echo %%ERRORLEVEL%%\r\n' "$exe"
  printf '"%s" --help > help.out 2>&1\r\n' "$exe"
  printf '"%s" /? > slashq.out 2>&1\r\n>slashq.status echo %%ERRORLEVEL%%\r\n' "$exe"
  printf '"%s" help > helpword.out 2>&1\r\n>helpword.status echo %%ERRORLEVEL%%\r\n' "$exe"
  printf 'alone\\sehost.exe load kit\\sine.wav > alone.out 2>&1\r\n>alone.status echo %%ERRORLEVEL%%\r\n'
  printf 'broken\\sehost.exe load kit\\sine.wav > broken.out 2>&1\r\n>broken.status echo %%ERRORLEVEL%%\r\n'
} >"$work/run.bat"
(cd "$work" && timeout 300 "$wine" cmd /c run.bat >/dev/null 2>&1)

failed=0
passed=0
out() { tr -d '\r' <"$work/$1.out"; }
status() { tr -d '\r\n ' <"$work/$1.status"; }
check() {  # CASE CONDITION-RESULT DETAIL
  if [ "$2" = yes ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $1"
    printf '%s\n' "$3" | head -n 12
  fi
}
has() { [[ $1 == *"$2"* ]] && echo yes || echo no; }

for list in utf8 utf8bom unicode unicodebe ansi; do
  check "list $list: both files load" "$(has "$(out $list)" "loaded: 2 of 2 files")" "$(out $list)"
  check "list $list: the names as written" "$(has "$(out $list)" "kit\\café.wav")" "$(out $list)"
  check "list $list: exit 0" "$([ "$(status $list)" = 0 ] && echo yes || echo no)" "exit $(status $list)"
done
# The Command Prompt ends the quote where the user meant it to, the program
# only at the line's end: the name keeps the quote and the blanks after it.
check "quote: the reason" \
  "$(has "$(out quote)" ' empty: the name holds a double quote mark ("), which Windows allows in no file'"'"'s name: at the Command Prompt a backslash before a closing quote keeps the quote, and what follows it, in the name; drop that last backslash')" \
  "$(out quote)"
check "quote in a value" \
  "$(has "$(out quotevalue)" 'sehost: bad value "my samples" kit\sine.wav')" \
  "$(out quotevalue)"
check "quote in a value: bad usage" "$([ "$(status quotevalue)" = 2 ] && echo yes || echo no)" "exit $(status quotevalue)"
for form in slashq helpword; do
  check "$form: the help" "$(cmp -s "$work/help.out" "$work/$form.out" && [ "$(status $form)" = 0 ] && echo yes || echo no)" \
    "exit $(status $form): $(out $form)"
done
alone="Z:${work//\//\\}\\alone\\OrlinWavLoader.dll"
check "no module: one line" \
  "$([ "$(out alone)" = "sehost: cannot load the module library $alone: there is no such file; put OrlinWavLoader.dll beside sehost.exe, or give --module PATH" ] && echo yes || echo no)" \
  "$(out alone)"
check "no module: exit 1" "$([ "$(status alone)" = 1 ] && echo yes || echo no)" "exit $(status alone)"
broken="Z:${work//\//\\}\\broken\\OrlinWavLoader.dll"
check "no DLL: one line" \
  "$([ "$(out broken)" = "sehost: cannot load the module library $broken: it is not a 32-bit Windows DLL; put OrlinWavLoader.dll beside sehost.exe, or give --module PATH" ] && echo yes || echo no)" \
  "$(out broken)"
check "no DLL: exit 1" "$([ "$(status broken)" = 1 ] && echo yes || echo no)" "exit $(status broken)"
# The module beside sehost.exe in a folder named with a character beyond
# ASCII is loaded by its name as it is.
(cd "$work" && timeout 300 "$wine" "$work/Müller/sehost.exe" load 'kit\sine.wav' >umlaut.out 2>&1)
check "a folder beyond ASCII" "$(has "$(out umlaut)" "loaded: 1 of 1 file")" "$(out umlaut)"
echo "prompt_windows.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
