#!/usr/bin/env bash
# Sets the machine up, builds the 32-bit Linux module and sehost, and loads the
# bundled examples through the simulated host, printing what a player sees.
#   bash scripts/main.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/linux-i686

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i686.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target orlin_wav_loader sehost >/dev/null

cd "$root"
"$build/tools/sehost" load examples/*.wav
