#!/usr/bin/env bash
# Installs every Debian package that any script of this repository needs; safe to run again (it
# installs only what is missing). This list is the one place that says what the scripts need:
#   the Linux builds and tests, the demo      build-essential ... nlohmann-json3-dev
#   the Windows libraries and program         the mingw-w64 posix compilers and binutils, meson,
#     (scripts/build-windows.sh)              make, perl, git, python3, the publicsuffix data,
#                                             dpkg-dev (dpkg-source, dpkg-scansources), xz-utils,
#                                             and libexpected-dev (header-only tl::expected; the
#                                             Linux build's copy of it is the Windows build's too)
#   the Windows tests (ctest, end-to-end)     wine, wine64
# Every program the CMake files look for with find_program comes from a package named here
# (scripts/check-deps.sh checks it).
#
# Usage: bash scripts/install-deps.sh           install what is missing
#        bash scripts/install-deps.sh --list    print the package names, one a line
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libpsl-dev libssl-dev openssl
  libyaml-cpp-dev libfmt-dev libexpected-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev
  clang libclang-rt-14-dev clang-format
  nghttp2-server curl time bc bsdutils python3
  libbenchmark-dev nlohmann-json3-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  meson make perl git publicsuffix dpkg-dev xz-utils
  wine wine64
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
