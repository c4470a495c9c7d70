#!/usr/bin/env bash
# Builds the benchmarks in an optimised 32-bit Linux build and runs them, with
# their default sizes:
#   converters_bench   converter throughput
#   background_bench   longest process call during a background load
#   plot_bench         sehost plot of a 10-minute stereo file
#
#   bash scripts/bench.sh
#
# Build folder: build/bench-i686 (Release). Run either program by hand for
# other sizes (see bench/*/CMakeLists.txt).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir="$root/build/bench-i686"

log="$dir/bench-build.log"
mkdir -p "$dir"
if ! { cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i686.cmake" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$dir" -j "$(nproc)" --target converters_bench background_bench plot_bench; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "bench: build failed (log: build/bench-i686/bench-build.log)" >&2
  exit 1
fi

echo "== converters_bench"
"$dir/bench/converters/converters_bench"
echo "== background_bench"
"$dir/bench/background/background_bench"
echo "== plot_bench"
"$dir/bench/plot/plot_bench"
