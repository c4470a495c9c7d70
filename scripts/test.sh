#!/usr/bin/env bash
# Sets the machine up, then builds and tests every configuration:
#   i686     32-bit Linux, warnings as errors, all tests
#   asan     32-bit Linux with AddressSanitizer (and LeakSanitizer) + UBSan, all tests
#   tsan     64-bit Linux with ThreadSanitizer, all tests
#   windows  the DLL, cross-built with mingw-w64; its checks run under wine
#   fuzz     64-bit Linux with clang: the libFuzzer targets (the WAV reader,
#            sehost prepare) on their seeds, a bounded number of runs each
#
#   bash scripts/test.sh                 all five stages
#   bash scripts/test.sh asan windows    only these stages
#
# Build folders: build/ci-<stage>; a second run rebuilds only what changed.
# Exits non-zero when any build or test fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
all_stages=(i686 asan tsan windows fuzz)
# Inputs the fuzz stage runs of each target: seconds on two cores, enough to
# walk every branch the seeds and the dictionary reach. A run of prepare
# writes and loads files: fewer of them.
# Each: the fuzzer, the program that writes its seeds, its regressions
# folder, its runs.
fuzz_targets=(wav_fuzzer:wav_fuzz_replay:regressions:20000 prepare_fuzzer:prepare_fuzz_seeds:prepare_regressions:10000)

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then stages=("${all_stages[@]}"); fi
for s in "${stages[@]}"; do
  case " ${all_stages[*]} " in
    *" $s "*) ;;
    *) echo "unknown stage '$s'; stages: ${all_stages[*]}" >&2; exit 2 ;;
  esac
done

bash "$root/scripts/setup.sh" || { echo "setup failed" >&2; exit 1; }

# Sanitizer behaviour: stop at the first report, with a non-zero exit.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

total_passed=0
total_failed=0
failed_stages=()
summaries=()

# stage NAME TOOLCHAIN CMAKE-ARGS... -- CTEST-PREFIX...
stage() {
  local name=$1 toolchain=$2
  shift 2
  local cmake_args=() prefix=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  prefix=("$@")

  local dir="$root/build/ci-$name"
  local log="$dir/ci-build.log"
  local start=$SECONDS
  mkdir -p "$dir"
  echo "== $name: building in build/ci-$name"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" "${cmake_args[@]}" &&
         cmake --build "$dir" -j "$jobs"; } >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "== $name: BUILD FAILED (log: build/ci-$name/ci-build.log)"
    failed_stages+=("$name")
    summaries+=("$name: build failed")
    total_failed=$((total_failed + 1))
    return
  fi
  local built=$SECONDS

  local tlog="$dir/ci-test.log"
  local rc=0
  (cd "$dir" && "${prefix[@]}" ctest -j "$jobs" --output-on-failure --no-tests=error --timeout 900) \
    >"$tlog" 2>&1 || rc=$?
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$tlog" | tail -n 1)
  if [ $rc -ne 0 ] || [ -z "$line" ]; then
    cat "$tlog"
    failed_stages+=("$name")
  fi
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    total_failed=$((total_failed + BASH_REMATCH[1]))
    total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif [ $rc -ne 0 ]; then
    total_failed=$((total_failed + 1))
  fi
  [ -n "$line" ] || line="ctest failed (exit $rc) before running tests"
  echo "== $name: $line (build $((built - start)) s, tests $((SECONDS - built)) s)"
  summaries+=("$name: $line")
}

# not_run NAME WHY: a stage that cannot run here counts as failed.
not_run() {
  echo "== $1: FAILED, not run: $2"
  failed_stages+=("$1")
  summaries+=("$1: not run: $2")
  total_failed=$((total_failed + 1))
}

# ThreadSanitizer's runtime needs the address-space layout of older kernels;
# where the kernel randomises more address bits, run the tests without ASLR,
# when this machine lets a process turn it off.
tsan_stage() {
  local prefix=() bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
  if [ "$bits" -gt 28 ]; then
    prefix=(setarch "$(uname -m)" -R)
    if ! "${prefix[@]}" true 2>/dev/null; then
      not_run tsan "ThreadSanitizer needs vm.mmap_rnd_bits <= 28 (here $bits) or tests run without ASLR, and 'setarch $(uname -m) -R' is refused here; set the sysctl (sysctl vm.mmap_rnd_bits=28) or run in an unconfined container"
      return
    fi
  fi
  stage tsan linux-x86_64 -DORLIN_WERROR=ON -DORLIN_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -- "${prefix[@]}"
}

# The libFuzzer targets (clang, x86_64, AddressSanitizer + UBSan), each on a
# fresh corpus of its built-in seeds and its regression inputs, for a
# bounded number of runs. One check per target in the totals: it passes when
# the fuzzer ends without a finding.
fuzz_stage() {
  local dir="$root/build/ci-fuzz"
  local log="$dir/ci-build.log"
  local start=$SECONDS
  local targets=() entry fuzzer seeds regressions runs
  for entry in "${fuzz_targets[@]}"; do
    IFS=: read -r fuzzer seeds _ _ <<<"$entry"
    targets+=("$fuzzer" "$seeds")
  done
  mkdir -p "$dir"
  echo "== fuzz: building in build/ci-fuzz"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-x86_64.cmake" \
           -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$dir" -j "$jobs" --target "${targets[@]}"; } >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "== fuzz: BUILD FAILED (log: build/ci-fuzz/ci-build.log)"
    failed_stages+=(fuzz)
    summaries+=("fuzz: build failed")
    total_failed=$((total_failed + 1))
    return
  fi
  local built=$SECONDS
  local passed=0 failed=0 results=()
  for entry in "${fuzz_targets[@]}"; do
    IFS=: read -r fuzzer seeds regressions runs <<<"$entry"
    local corpus="$dir/corpus-$fuzzer" tlog="$dir/ci-test-$fuzzer.log"
    rm -rf "$corpus" && mkdir -p "$corpus"
    local rc=0
    { "$dir/fuzz/$seeds" --write-seeds "$corpus" &&
      find "$root/fuzz/$regressions" -type f ! -name '*.md' -exec cp {} "$corpus/" \; &&
      (cd "$dir" && "$dir/fuzz/$fuzzer" -runs="$runs" -dict="$root/fuzz/wav.dict" \
                     -artifact_prefix="$dir/$fuzzer-" "$corpus"); } >"$tlog" 2>&1 || rc=$?
    local done_line
    done_line=$(grep -E '^Done [0-9]+ runs' "$tlog" | tail -n 1)
    if [ $rc -eq 0 ] && [ -n "$done_line" ]; then
      passed=$((passed + 1))
      results+=("$fuzzer: ${done_line#Done }, no finding")
    else
      tail -n 80 "$tlog"
      failed=$((failed + 1))
      results+=("$fuzzer exit $rc; log: build/ci-fuzz/ci-test-$fuzzer.log, inputs: build/ci-fuzz/$fuzzer-crash-*")
    fi
  done
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  [ $failed -eq 0 ] || failed_stages+=(fuzz)
  local joined line
  joined=$(printf '%s; ' "${results[@]}")
  line="$passed passed, $failed failed (${joined%; })"
  echo "== fuzz: $line (build $((built - start)) s, fuzzing $((SECONDS - built)) s)"
  summaries+=("fuzz: $line")
}

for s in "${stages[@]}"; do
  case $s in
    i686)
      stage i686 linux-i686 -DORLIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)
      stage asan linux-i686 -DORLIN_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug ;;
    tsan)
      tsan_stage ;;
    windows)
      stage windows windows-i686 -DORLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Release ;;
    fuzz)
      fuzz_stage ;;
  esac
done

echo
for line in "${summaries[@]}"; do echo "  $line"; done
echo "total: $total_passed passed, $total_failed failed"
if [ ${#failed_stages[@]} -ne 0 ]; then
  echo "FAILED stages: ${failed_stages[*]}"
  exit 1
fi
