#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine
# (run as root). Safe to run again: installed packages are not fetched anew.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost1.81-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libfmt-dev libpugixml-dev libarchive-dev zlib1g-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev minisign curl
  libtomlplusplus-dev procps unzip
  xvfb xauth chromium python3 fonts-wqy-microhei
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine
  # makensis: the Windows build makes the setup program with it.
  nsis
  # Debian's libsodium source ships no configure script: the Windows build
  # generates it (scripts/libsodium-mingw.sh).
  autoconf automake libtool
)

# One query for all: each dpkg-query start reads the whole status database.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  if ! grep -qx "$package install ok installed" <<<"$installed"; then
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

# The signature-check tests sign and verify MSIX packages with osslsigncode,
# which learnt MSIX after the 2.5 of Debian 12's main archive: 2.9 comes from
# bookworm-backports.
osslsigncode_version=$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || echo 0)
if ! dpkg --compare-versions "$osslsigncode_version" ge 2.9; then
  echo "setup: installing osslsigncode from bookworm-backports"
  echo "deb http://deb.debian.org/debian bookworm-backports main" >/etc/apt/sources.list.d/bookworm-backports.list
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends -t bookworm-backports osslsigncode
fi

# The Windows build compiles libsodium from Debian's source package, which
# apt fetches only with a deb-src line (the same mirror as the binaries).
if ! grep -rqs '^deb-src .* bookworm main' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "setup: adding Debian's source packages to apt"
  echo "deb-src http://deb.debian.org/debian bookworm main" >/etc/apt/sources.list.d/bookworm-src.list
  apt-get update -q
fi
scripts/libsodium-mingw.sh fetch

# The front end's packages, exactly as the lock file records them. npm ci
# starts from an empty node_modules each time; a stamp of the lock file and
# the Node.js version they were installed with skips it when neither changed.
stamp=ui/node_modules/.tessarin-lock
want="$(sha256sum ui/package-lock.json | cut -d' ' -f1) node $(node --version)"
if [[ ! -f $stamp || $(<"$stamp") != "$want" ]]; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
fi
