#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then an AddressSanitizer + UndefinedBehaviorSanitizer
# build. Also syntax-checks the Windows sources with mingw-w64 and runs the bounded fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

bash scripts/install-deps.sh

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHOPMIRROR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
build_and_test build

echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DSHOPMIRROR_SANITIZE=ON

echo "== windows syntax check"
bash scripts/check-windows.sh

if [ -x tests/fuzz/run.sh ] && command -v clang++ >/dev/null; then
  echo "== fuzzing"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} tests/fuzz/run.sh
fi
echo "all checks passed"
