#!/usr/bin/env bash
# Installs, only where missing, every Debian package the builds and tests need.
# Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  libgtest-dev libgtest-dev:i386
  libsndfile1-dev libsndfile1-dev:i386
  sox python3
  clang libclang-rt-14-dev
)

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
