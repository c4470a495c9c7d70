#!/usr/bin/env bash
# Builds the benchmarks in an optimised 32-bit Linux build and runs them, with
# their default sizes:
#   converters   converters_bench: converter throughput
#   background   background_bench: longest process call during a background load
#   plot         plot_bench: sehost plot (its seam view included) and sehost render
#                (10 seconds) of a 10-minute stereo file
#   load         load_bench: one full load against libsndfile and the limit,
#                pinned to one core (ORLIN_BENCH_CPU, default the last one)
#
#   bash scripts/bench.sh              all four
#   bash scripts/bench.sh load         only these
#
# Build folder: build/bench-i686 (Release). Run a program by hand for other
# sizes (see bench/*/CMakeLists.txt).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir="$root/build/bench-i686"
all=(converters background plot load)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then names=("${all[@]}"); fi
targets=()
for n in "${names[@]}"; do
  case $n in
    converters|background|plot|load) targets+=("${n}_bench") ;;
    *) echo "unknown benchmark '$n'; benchmarks: ${all[*]}" >&2; exit 2 ;;
  esac
done

log="$dir/bench-build.log"
mkdir -p "$dir"
if ! { cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i686.cmake" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "bench: build failed (log: build/bench-i686/bench-build.log)" >&2
  exit 1
fi

for n in "${names[@]}"; do
  echo "== ${n}_bench"
  case $n in
    converters) "$dir/bench/converters/converters_bench" ;;
    background) "$dir/bench/background/background_bench" ;;
    plot) "$dir/bench/plot/plot_bench" ;;
    load)
      cpu=${ORLIN_BENCH_CPU:-$(($(nproc) - 1))}
      echo "taskset -c $cpu build/bench-i686/bench/load/load_bench"
      taskset -c "$cpu" "$dir/bench/load/load_bench" ;;
  esac
done
