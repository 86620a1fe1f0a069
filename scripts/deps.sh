#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the game, its tools and its
# tests need and this machine lacks.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  liballegro4-dev libdumb1-dev libvorbis-dev libogg-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils x11-apps imagemagick
  vorbis-tools sox valgrind
  desktop-file-utils dpkg-dev man-db groff-base clang-format lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
