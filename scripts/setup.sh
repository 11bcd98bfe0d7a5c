#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine
# (run as root). Safe to run again: installed packages are not fetched anew.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost1.81-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libfmt-dev libpugixml-dev libarchive-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev minisign curl
  libtomlplusplus-dev
  xvfb xauth chromium python3
  g++-mingw-w64-x86-64-posix wine
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The front end's packages, exactly as the lock file records them.
(cd ui && npm ci --no-audit --no-fund --loglevel=error)
