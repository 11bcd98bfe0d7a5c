#!/usr/bin/env bash
# Builds libsodium for the Windows build (the minisign check of the manager's
# updates needs Ed25519 and BLAKE2b, which Windows' BCrypt lacks) from
# Debian's source package with its patches, once: a static, minimal library
# under build/deps/libsodium-mingw-<version>, reused while it is there.
# Prints that folder last; the Windows build's CMake takes it as
# TVQ_SODIUM_ROOT.
#   scripts/libsodium-mingw.sh fetch   only fetch and unpack the source
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TVQ_JOBS:-$(nproc)}

# Debian 12's version; a new one comes with a new folder, never over an old.
version=1.0.18-1+deb12u1
deps=$PWD/build/deps
prefix=$deps/libsodium-mingw-$version
source_dir=$deps/src/libsodium-$version

fetch() {
  [[ -f $source_dir/configure ]] && return 0
  rm -rf "$source_dir"
  local scratch
  scratch=$(mktemp -d "$deps/fetch.XXXXXX")
  # apt checks the files against the signed Sources index (scripts/setup.sh
  # adds its deb-src line).
  if ! (cd "$scratch" && apt-get source -q "libsodium=$version" >fetch.log 2>&1); then
    cat "$scratch/fetch.log" >&2
    rm -rf "$scratch"
    echo "libsodium-mingw: cannot fetch Debian's source package libsodium $version (scripts/setup.sh adds its deb-src line)" >&2
    return 1
  fi
  # Debian's source carries no generated configure script.
  if ! (cd "$scratch/libsodium-1.0.18" && autoreconf -fi >>"$scratch/fetch.log" 2>&1); then
    cat "$scratch/fetch.log" >&2
    rm -rf "$scratch"
    echo "libsodium-mingw: autoreconf failed on libsodium's source" >&2
    return 1
  fi
  mkdir -p "$deps/src"
  mv "$scratch/libsodium-1.0.18" "$source_dir"
  rm -rf "$scratch"
}

mkdir -p "$deps"
fetch
[[ ${1:-} == fetch ]] && exit 0

if [[ ! -f $prefix/lib/libsodium.a ]]; then
  work=$(mktemp -d "$deps/build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # Minimal keeps crypto_sign (Ed25519) and crypto_generichash (BLAKE2b);
  # static, so the program ships no DLL of it.
  (cd "$work" && "$source_dir/configure" -q --host=x86_64-w64-mingw32 --prefix="$work/out" \
    --disable-shared --enable-static --enable-minimal --disable-dependency-tracking \
    CFLAGS="-O2 -g0" >configure.log 2>&1) || { cat "$work/configure.log" >&2; exit 1; }
  make -C "$work" -s -j "$jobs" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
  make -C "$work" -s install >>"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
  # Renamed into place whole: a build stopped half-way leaves no library
  # that a later run would take for a finished one.
  rm -rf "$prefix.partial"
  mv "$work/out" "$prefix.partial"
  mv "$prefix.partial" "$prefix"
fi
echo "$prefix"
