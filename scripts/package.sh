#!/usr/bin/env bash
# Sets the machine up, builds the Windows targets in Release and writes the
# release package:
#   dist/OrlinWavLoader-<version>-win32.zip
# holding OrlinWavLoader.dll, sehost.exe, user-guide.md and LICENSE.
# Build folder: build/package; a second run rebuilds only what changed. The
# same commit gives the same zip bytes (the windows stage of scripts/test.sh
# checks this by building twice).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$root/build/package

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DORLIN_WERROR=ON -DORLIN_TESTS=OFF -DORLIN_DIST_DIR="$root/dist" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target release_zip
