#!/usr/bin/env bash
# A long fuzz campaign of wav_fuzzer (the WAV reader with the reference
# player's checks after every load): several workers, for hours, with a
# corpus kept from one run to the next.
#
#   bash scripts/fuzz_long.sh [--hours H] [--workers N] [--dir DIR]
#
# Defaults: 3 hours, 4 workers, DIR = .fuzz in the project root (git-ignored).
#   DIR/corpus/    the corpus: seeded on first use with the built-in seeds and
#                  fuzz/regressions/, grown by every run, kept between runs
#   DIR/findings/  inputs that broke an invariant or crashed (crash-*, leak-*,
#                  timeout-*, oom-*); each one becomes a file of
#                  fuzz/regressions/ with a line in its README.md
#   DIR/bin/       the fuzzer and dictionary this run uses, copied, so that a
#                  rebuild or a checkout during the run changes nothing
#   DIR/logs/      one libFuzzer log per run
# The fuzzer is built in build/fuzz-long (clang, x86_64, AddressSanitizer and
# UBSan). The last lines give executions, coverage and findings; the exit
# status is 0 when the run found nothing new.
set -uo pipefail

# One function, read whole before it runs: editing or checking out this file
# during a run of hours changes nothing in that run.
main() {
  local root hours workers dir
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  hours=3
  workers=4
  dir="$root/.fuzz"
  while [ $# -gt 0 ]; do
    case $1 in
      --hours) hours=$2; shift 2 ;;
      --workers) workers=$2; shift 2 ;;
      --dir) dir=$2; shift 2 ;;
      *) echo "usage: fuzz_long.sh [--hours H] [--workers N] [--dir DIR]" >&2; exit 2 ;;
    esac
  done
  case $dir in /*) ;; *) dir="$PWD/$dir" ;; esac
  seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')

  build="$root/build/fuzz-long"
  mkdir -p "$root/build"
  echo "fuzz_long: building wav_fuzzer in build/fuzz-long"
  if ! { cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-x86_64.cmake" \
           -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$build" -j 8 --target wav_fuzzer wav_fuzz_replay; } >"$build.log" 2>&1; then
    tail -n 40 "$build.log"
    echo "fuzz_long: build failed (log: $build.log)"
    exit 1
  fi

  mkdir -p "$dir/corpus" "$dir/findings" "$dir/bin" "$dir/logs"
  if [ -z "$(ls -A "$dir/corpus")" ]; then
    "$build/fuzz/wav_fuzz_replay" --write-seeds "$dir/corpus" >/dev/null
    find "$root/fuzz/regressions" -type f ! -name '*.md' -exec cp {} "$dir/corpus/" \;
  fi
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  git -C "$root" diff --quiet HEAD -- 2>/dev/null || commit="$commit-modified"
  fuzzer="$dir/bin/wav_fuzzer-$commit"
  dict="$dir/bin/wav.dict"
  cp "$build/fuzz/wav_fuzzer" "$fuzzer"
  cp "$root/fuzz/wav.dict" "$dict"

  stamp=$(date -u +%Y%m%dT%H%M%SZ)
  log="$dir/logs/run-$stamp.log"
  findings_before=$(find "$dir/findings" -type f | wc -l)
  corpus_before=$(find "$dir/corpus" -type f | wc -l)
  echo "fuzz_long: $workers workers for $hours h ($seconds s) from $(date -u '+%F %T') UTC, commit $commit"
  echo "fuzz_long: corpus $dir/corpus ($corpus_before inputs), findings $dir/findings, log $log"

  # Fork mode: the workers share the corpus; a finding is kept and the run goes on.
  (cd "$dir" && "$fuzzer" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
     -max_total_time="$seconds" -dict="$dict" -artifact_prefix="$dir/findings/" \
     "$dir/corpus") >"$log" 2>&1
  status=$?
  if ! grep -qE '^INFO: exiting' "$log"; then
    # The fuzzer did not get to its end (it did not start, or it was killed):
    # no figures to give, and not a clean run.
    tail -n 20 "$log"
    echo "fuzz_long: the fuzzer did not finish its run (exit $status, log $log)"
    exit 1
  fi

  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1)
  executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  coverage=$(sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 edges, \2 features, corpus \3/' <<<"$last")
  findings_after=$(find "$dir/findings" -type f | wc -l)
  new=$((findings_after - findings_before))
  echo "fuzz_long: libFuzzer exit $status; $(grep -E '^INFO: exiting' "$log" | tail -n 1)"
  echo "fuzz_long: executions ${executions:-0}"
  echo "fuzz_long: coverage ${coverage:-unknown}"
  echo "fuzz_long: corpus $corpus_before -> $(find "$dir/corpus" -type f | wc -l) inputs"
  echo "fuzz_long: findings $new new, $findings_after in all ($dir/findings)"
  find "$dir/findings" -type f -newer "$fuzzer" -printf '  %p\n'
  [ "$new" -eq 0 ]
}

main "$@"
