#!/usr/bin/env bash
# Installs, only where missing, every Debian package the builds and tests need.
# Safe to run again: when everything is present it changes nothing and asks no
# package server. Runs as root (sudo is not needed then) or through sudo.
set -euo pipefail

native=$(dpkg --print-architecture)

packages=(
  # Build tools and the three compilers: native, 32-bit (-m32) and mingw-w64.
  cmake make pkg-config binutils util-linux
  g++ g++-multilib
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  # The Windows checks run the DLL under 32-bit wine.
  wine wine32:i386
  # Test libraries for both Linux builds; GoogleTest's sources for the
  # Windows build of the suites.
  "libgtest-dev:$native" libgtest-dev:i386 googletest
  "libsndfile1-dev:$native" libsndfile1-dev:i386
  # Fixtures, fuzzing and sanitizer runtimes; rsvg-convert renders the plots in a test.
  sox python3 librsvg2-bin
  clang "libclang-rt-14-dev:$native"
)

installed() {
  # An architecture-qualified name matches only that architecture's package.
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "^install ok installed$"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"

run() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "setup: not root and no sudo: cannot run $*" >&2
    exit 1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  run dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
run apt-get update -q
run env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
