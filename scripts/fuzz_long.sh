#!/usr/bin/env bash
# A long fuzz campaign of the libFuzzer targets, wav_fuzzer (the WAV reader
# with the reference player's checks after every load) and prepare_fuzzer
# (sehost prepare, its copy loaded and checked): side by side, several
# workers in all, for hours, with each target's corpus kept from one run to
# the next.
#
#   bash scripts/fuzz_long.sh [--hours H] [--workers N] [--dir DIR] [--target T]...
#
# Defaults: 3 hours, 4 workers shared among the targets (at least one each),
# both targets (--target wav_fuzzer or --target prepare_fuzzer for one),
# DIR = .fuzz in the project root (git-ignored). For each target T:
#   DIR/T/corpus/    the corpus: seeded on first use with the target's
#                    built-in seeds and its regression inputs, grown by every
#                    run, kept between runs
#   DIR/T/findings/  inputs that broke an invariant or crashed (crash-*, leak-*,
#                    timeout-*, oom-*); each one becomes a file of the target's
#                    regressions folder (fuzz/regressions/ for the reader,
#                    fuzz/prepare_regressions/ for prepare) with a line in its
#                    README.md
#   DIR/T/logs/      one libFuzzer log per run
# DIR/bin/ holds the fuzzers and the dictionary this run uses, copied, so that
# a rebuild or a checkout during the run changes nothing. (A corpus and
# findings of the reader left directly in DIR by earlier runs move to
# DIR/wav_fuzzer/.) The fuzzers are built in build/fuzz-long (clang, x86_64,
# AddressSanitizer and UBSan). The last lines give, per target, executions,
# coverage and findings; the exit status is 0 when the run found nothing new.
set -uo pipefail

# One function, read whole before it runs: editing or checking out this file
# during a run of hours changes nothing in that run.
main() {
  local root hours workers dir targets=()
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  hours=3
  workers=4
  dir="$root/.fuzz"
  while [ $# -gt 0 ]; do
    case $1 in
      --hours) hours=$2; shift 2 ;;
      --workers) workers=$2; shift 2 ;;
      --dir) dir=$2; shift 2 ;;
      --target)
        case $2 in
          wav_fuzzer|prepare_fuzzer) targets+=("$2"); shift 2 ;;
          *) echo "fuzz_long: unknown target '$2' (wav_fuzzer, prepare_fuzzer)" >&2; exit 2 ;;
        esac ;;
      *) echo "usage: fuzz_long.sh [--hours H] [--workers N] [--dir DIR] [--target T]..." >&2; exit 2 ;;
    esac
  done
  [ ${#targets[@]} -gt 0 ] || targets=(wav_fuzzer prepare_fuzzer)
  case $dir in /*) ;; *) dir="$PWD/$dir" ;; esac
  seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
  each=$((workers / ${#targets[@]}))
  [ "$each" -ge 1 ] || each=1

  build="$root/build/fuzz-long"
  mkdir -p "$root/build"
  echo "fuzz_long: building ${targets[*]} in build/fuzz-long"
  if ! { cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-x86_64.cmake" \
           -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$build" -j 8 --target wav_fuzzer wav_fuzz_replay prepare_fuzzer prepare_fuzz_replay; } \
       >"$build.log" 2>&1; then
    tail -n 40 "$build.log"
    echo "fuzz_long: build failed (log: $build.log)"
    exit 1
  fi

  # The reader's corpus and findings of runs before there were two targets.
  if [ -d "$dir/corpus" ] && [ ! -d "$dir/wav_fuzzer" ]; then
    mkdir -p "$dir/wav_fuzzer"
    mv "$dir/corpus" "$dir/wav_fuzzer/corpus"
    [ -d "$dir/findings" ] && mv "$dir/findings" "$dir/wav_fuzzer/findings"
    [ -d "$dir/logs" ] && mv "$dir/logs" "$dir/wav_fuzzer/logs"
  fi

  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  git -C "$root" diff --quiet HEAD -- 2>/dev/null || commit="$commit-modified"
  mkdir -p "$dir/bin"
  dict="$dir/bin/wav.dict"
  cp "$root/fuzz/wav.dict" "$dict"
  stamp=$(date -u +%Y%m%dT%H%M%SZ)
  echo "fuzz_long: ${targets[*]} for $hours h ($seconds s), $each worker(s) each, from $(date -u '+%F %T') UTC, commit $commit"

  local t pids=()
  for t in "${targets[@]}"; do
    local replay=${t%_fuzzer}_fuzz_replay regressions=regressions
    [ "$t" = prepare_fuzzer ] && regressions=prepare_regressions
    mkdir -p "$dir/$t/corpus" "$dir/$t/findings" "$dir/$t/logs"
    if [ -z "$(ls -A "$dir/$t/corpus")" ]; then
      "$build/fuzz/$replay" --write-seeds "$dir/$t/corpus" >/dev/null
      find "$root/fuzz/$regressions" -type f ! -name '*.md' -exec cp {} "$dir/$t/corpus/" \;
    fi
    cp "$build/fuzz/$t" "$dir/bin/$t-$commit"
    find "$dir/$t/findings" -type f | wc -l >"$dir/$t/.findings-before"
    find "$dir/$t/corpus" -type f | wc -l >"$dir/$t/.corpus-before"
    echo "fuzz_long: $t: corpus $dir/$t/corpus ($(cat "$dir/$t/.corpus-before") inputs), log $dir/$t/logs/run-$stamp.log"
    # Fork mode: the workers share the corpus; a finding is kept and the run goes on.
    (cd "$dir/$t" && "$dir/bin/$t-$commit" -fork="$each" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
       -max_total_time="$seconds" -dict="$dict" -artifact_prefix="$dir/$t/findings/" \
       "$dir/$t/corpus") >"$dir/$t/logs/run-$stamp.log" 2>&1 &
    pids+=($!)
  done

  local status=0 i=0
  for t in "${targets[@]}"; do
    wait "${pids[$i]}"
    local rc=$? log="$dir/$t/logs/run-$stamp.log"
    i=$((i + 1))
    if ! grep -qE '^INFO: exiting' "$log"; then
      # The fuzzer did not get to its end (it did not start, or it was killed):
      # no figures to give, and not a clean run.
      tail -n 20 "$log"
      echo "fuzz_long: $t did not finish its run (exit $rc, log $log)"
      status=1
      continue
    fi
    local last executions coverage before after new
    last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1)
    executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    coverage=$(sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 edges, \2 features, corpus \3/' <<<"$last")
    before=$(cat "$dir/$t/.findings-before")
    after=$(find "$dir/$t/findings" -type f | wc -l)
    new=$((after - before))
    echo "fuzz_long: $t: libFuzzer exit $rc; $(grep -E '^INFO: exiting' "$log" | tail -n 1)"
    echo "fuzz_long: $t: executions ${executions:-0}"
    echo "fuzz_long: $t: coverage ${coverage:-unknown}"
    echo "fuzz_long: $t: corpus $(cat "$dir/$t/.corpus-before") -> $(find "$dir/$t/corpus" -type f | wc -l) inputs"
    echo "fuzz_long: $t: findings $new new, $after in all ($dir/$t/findings)"
    find "$dir/$t/findings" -type f -newer "$dir/bin/$t-$commit" -printf '  %p\n'
    rm -f "$dir/$t/.findings-before" "$dir/$t/.corpus-before"
    [ "$new" -eq 0 ] || status=1
  done
  return $status
}

main "$@"
