#!/usr/bin/env bash
# Installs the Debian 12 packages orvane needs to build and test; skips what is already there.
set -euo pipefail
packages=(
  cmake g++ clang make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libasio-dev libdbus-1-dev libhdf5-dev hdf5-tools libspdlog-dev libfmt-dev
  libreadline-dev libarchive-dev libunarr-dev libudev-dev zlib1g-dev p7zip-full zstd
  dbus dbus-daemon python3 python3-dbus python3-gi python3-jsonschema tmux zsh fish
  iproute2 util-linux
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
