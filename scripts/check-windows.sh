#!/usr/bin/env bash
# Cross-checks the program for Windows with mingw-w64: every source file (the Windows OS layer in
# place of the POSIX one) is compiled with _WIN32 defined, warnings as errors, up to syntax and types.
# Debian ships no Windows builds of curl, OpenSSL, libpsl or yaml-cpp to link against, so their
# (platform-neutral) headers are borrowed from the host and nothing is linked; the native Windows
# build itself is documented in the README (CMake + vcpkg).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++

inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
ln -s /usr/include/fmt "$inc/fmt"
ln -s /usr/include/yaml-cpp "$inc/yaml-cpp"
ln -s "/usr/include/$multiarch/curl" "$inc/curl" 2>/dev/null || ln -s /usr/include/curl "$inc/curl"
ln -s /usr/include/libpsl.h "$inc/libpsl.h"
mkdir "$inc/openssl"
for h in /usr/include/openssl/*.h "/usr/include/$multiarch/openssl/"*.h; do ln -sf "$h" "$inc/openssl/"; done

defs=(
  -DSHOPMIRROR_SOURCE_DIR='"src"'
  -DSHOPMIRROR_DEFAULT_BUFF_ORIGIN='"https://buff.163.com"'
  -DSHOPMIRROR_DEFAULT_BUFF_COOKIE_DOMAIN='"buff.163.com"'
  -DSHOPMIRROR_DEFAULT_UU_API_ORIGIN='"https://api.youpin898.com"'
  -DSHOPMIRROR_DEFAULT_UU_USER_ORIGIN='"https://www.youpin898.com"'
  -DSHOPMIRROR_DEFAULT_UU_WEB_ORIGIN='"https://www.youpin898.com"'
  -DSHOPMIRROR_DEFAULT_UU_DOMAIN='"youpin898.com"'
)

failed=0
checked=0
for f in src/*.cpp; do
  [ "$f" = src/platform_posix.cpp ] && continue
  if ! "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -Isrc -isystem "$inc" "${defs[@]}" "$f"; then
    echo "windows: $f does not compile"
    failed=1
  fi
  checked=$((checked + 1))
done
[ "$failed" -eq 0 ] || exit 1
echo "windows: $checked source files compile with mingw-w64"
