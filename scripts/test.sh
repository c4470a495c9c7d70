#!/usr/bin/env bash
# Sets the machine up, then builds and tests every configuration:
#   i686     32-bit Linux, warnings as errors, all tests
#   asan     32-bit Linux with AddressSanitizer (and LeakSanitizer) + UBSan, all tests
#   tsan     64-bit Linux with ThreadSanitizer, all tests
#   windows  the DLL, cross-built with mingw-w64; its checks run under wine
#
#   bash scripts/test.sh                 all four stages
#   bash scripts/test.sh asan windows    only these stages
#
# Build folders: build/ci-<stage>; a second run rebuilds only what changed.
# Exits non-zero when any build or test fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
all_stages=(i686 asan tsan windows)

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

# ThreadSanitizer's runtime needs the address-space layout of older kernels;
# where the kernel randomises more address bits, run the tests without ASLR.
tsan_prefix=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  tsan_prefix=(setarch "$(uname -m)" -R)
fi

for s in "${stages[@]}"; do
  case $s in
    i686)
      stage i686 linux-i686 -DORLIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)
      stage asan linux-i686 -DORLIN_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug ;;
    tsan)
      stage tsan linux-x86_64 -DORLIN_WERROR=ON -DORLIN_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -- "${tsan_prefix[@]}" ;;
    windows)
      stage windows windows-i686 -DORLIN_WERROR=ON -DCMAKE_BUILD_TYPE=Release ;;
  esac
done

echo
for line in "${summaries[@]}"; do echo "  $line"; done
echo "total: $total_passed passed, $total_failed failed"
if [ ${#failed_stages[@]} -ne 0 ]; then
  echo "FAILED stages: ${failed_stages[*]}"
  exit 1
fi
