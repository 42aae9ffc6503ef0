#!/usr/bin/env bash
# Installs the Debian packages that the scripts of this repository need; safe to run again (it
# installs only what is missing). This list is the one place that says what the scripts need:
#   group  for                                       packages
#   demo   the Linux build of the program and the    build-essential cmake ninja-build pkg-config, the
#          fake market (scripts/demo.sh)             libraries (curl, psl, OpenSSL, libyaml, {fmt},
#                                                    tl::expected; for the fake market and the tests
#                                                    yaml-cpp, GoogleTest, cpp-httplib, zlib),
#                                                    bsdutils (script)
#   all    the demo's, and:
#          the Linux tests, checks, fuzzing and      openssl, clang ... nlohmann-json3-dev
#            benchmarks (scripts/test.sh, bench/)
#          the Windows libraries and program         the mingw-w64 posix compilers and binutils, meson,
#            (scripts/build-windows.sh)              make, perl, git, python3, the publicsuffix data,
#                                                    dpkg-dev (dpkg-source, dpkg-scansources), xz-utils;
#                                                    the header-only libexpected-dev of the demo group
#                                                    is the Windows build's copy of tl::expected too
#          the Windows tests (ctest, end-to-end)     wine, wine64
#   package  the Debian package and its tests         dpkg-dev (dpkg-deb, dpkg-shlibdeps, dpkg-buildflags),
#            (scripts/build-deb.sh,                   lintian, man-db (lintian's man page check), systemd
#            tests/scripts/package_test.sh; also      (systemd-analyze, systemd-sysusers), util-linux
#            in all)                                  (setpriv), binutils (strip)
# Every program the CMake files look for with find_program comes from a package named here, and
# every file the demo's build uses comes from a package of the demo group or one they depend on
# (scripts/check-deps.sh checks both).
#
# Usage: bash scripts/install-deps.sh [demo|package|all]           install what is missing (default: all)
#        bash scripts/install-deps.sh --list [demo|package|all]    print the package names, one a line
set -euo pipefail

demo=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libpsl-dev libssl-dev
  libyaml-dev libyaml-cpp-dev libfmt-dev libexpected-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev
  bsdutils
)
rest=(
  openssl
  clang libclang-rt-14-dev clang-format clang-tidy clang-tidy-14 shellcheck
  nghttp2-server curl time bc python3
  libbenchmark-dev nlohmann-json3-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  meson make perl git publicsuffix dpkg-dev xz-utils
  wine wine64
)
package=(
  dpkg-dev lintian man-db systemd util-linux binutils
)

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
case "${1:-all}" in
  demo) packages=("${demo[@]}") ;;
  package) packages=("${package[@]}") ;;
  # (dpkg-dev is in two groups: named once.)
  all) mapfile -t packages < <(printf '%s\n' "${demo[@]}" "${rest[@]}" "${package[@]}" | awk '!seen[$0]++') ;;
  *) echo "install-deps: unknown group \"$1\" (demo, package, or all)" >&2; exit 2 ;;
esac

if [ "$list" -eq 1 ]; then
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
