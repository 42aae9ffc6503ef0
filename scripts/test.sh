#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh), checks the layout of the C++ files, the shell
# scripts (shellcheck) and that every program CMake looks for comes from a package install-deps.sh
# names (scripts/check-deps.sh), then builds and runs every test twice: a normal build (after which
# clang-tidy checks the names in src/ against .clang-tidy, and check-deps.sh --demo checks that the
# demo's packages suffice for the program and the fake market), then an AddressSanitizer +
# UndefinedBehaviorSanitizer build; between them the Debian package (tests/scripts/package_test.sh).
# Runs the bounded fuzz targets, then builds the Windows executable
# (scripts/build-windows.sh) and runs its unit tests and the end-to-end suite against it under Wine.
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

echo "== checks"
# Every C++ file as .clang-format lays it out (Debian's clang-format; `clang-format -i` mends it).
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
# The shell scripts, at shellcheck's warning level and above. build-windows.sh gives only its cache
# folder the mode 755 (`mkdir -p -m`, SC2174), on purpose; the exception is made here, since a change
# to the library part of its text gives the libraries a new cache prefix, built again.
shellcheck -S warning -e SC2174 scripts/build-windows.sh
git ls-files 'scripts/*.sh' 'bench/*.sh' .ci/run | grep -v '^scripts/build-windows\.sh$' | xargs shellcheck -S warning
echo "== the map's rules"
bash scripts/check-map.sh
# The breaches it must catch, each in a copy of src/.
bash tests/scripts/check_map_test.sh
# Every name ARCHITECTURE.md gives in backticks is one the code has (and the spans it must catch).
bash scripts/check-architecture-names.sh
bash tests/scripts/check_architecture_names_test.sh
# Every program CMake looks for with find_program comes from a package install-deps.sh names.
bash scripts/check-deps.sh >/dev/null
bash tests/scripts/check_deps_test.sh
# The Windows build's sources: a tampered one stops the fetch, and the library cache follows what was
# fetched (a local repository, no network).
bash tests/scripts/verified_source_test.sh

echo "== normal build"
build_and_test build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# The names in src/ as CONTRIBUTING.md ("Names") has them, the design's own excepted (.clang-tidy),
# over the compile commands of the build above (which has no src/os/platform_windows.cpp).
git ls-files 'src/*.cpp' | grep -v '^src/os/platform_windows\.cpp$' |
  xargs -P "$jobs" -n 4 clang-tidy -p build --quiet --extra-arg=-Wno-unknown-warning-option
# Everything the build of the program and the fake market used comes with the packages the demo
# installs (install-deps.sh demo).
bash scripts/check-deps.sh --demo build

echo "== the Debian package"
# scripts/build-deb.sh's package: lintian, its files and Depends, the unit's verify and exposure, the
# packaged program as an unprivileged user against the fake market of the build above.
bash tests/scripts/package_test.sh build

echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DSHOPMIRROR_SANITIZE=ON

if [ -x tests/fuzz/run.sh ] && command -v clang++ >/dev/null; then
  echo "== fuzzing"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} tests/fuzz/run.sh
fi
echo "== windows build"
bash scripts/build-windows.sh

echo "== windows tests under wine"
# (Wine comes from install-deps.sh, so the cross build above found it and runs its tests under it.)
# The Windows unit tests (each ctest run makes its own Wine prefix first).
ctest --test-dir build-windows --output-on-failure -j "$jobs"
# The end-to-end suite, built for Linux, runs the Windows executable under Wine.
cmake -S . -B build-wine -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSHOPMIRROR_E2E_PROGRAM="$root/build-windows/shopmirror.exe" -DSHOPMIRROR_E2E_LAUNCHER=wine >/dev/null
cmake --build build-wine -j "$jobs"
ctest --test-dir build-wine --output-on-failure -j "$jobs"

echo "all checks passed"
