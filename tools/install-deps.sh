#!/usr/bin/env bash
# Install the Debian packages the project needs, only when something is missing.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ pkg-config ccache mold
  qt6-base-dev libqt6sql6-mysql qt6-serialport-dev qt6-multimedia-dev qt6-charts-dev libqt6opengl6-dev
  libmosquitto-dev mosquitto mosquitto-clients libmodbus-dev
  libcurl4-openssl-dev libzip-dev libsodium-dev
  mariadb-server mariadb-client libmariadb-dev
  libbenchmark-dev libmuparser-dev
  clang libclang-rt-14-dev
  python3 python3-pyftpdlib python3-openssl openssl
  fonts-dejavu-core poppler-utils
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
