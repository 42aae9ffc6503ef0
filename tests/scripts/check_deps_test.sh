#!/usr/bin/env bash
# scripts/check-deps.sh on this repository and on small source trees of its own, each with the
# repository's scripts/install-deps.sh and one CMakeLists.txt: it must pass only when every program
# looked for with find_program comes from a package install-deps.sh names. Then `check-deps.sh --demo`
# on small trees that are configured and built (a program "shopmirror" and a "fake_market" from one
# main.cpp): it must pass only when everything their build used comes with the demo group. And the
# demo group itself: a part of the whole list, without the Windows build, Wine or clang.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/check-deps.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# One CMakeLists.txt per case ("-": the repository itself). tar comes with Debian's "tar" package,
# which install-deps.sh does not name; wine and the mingw-w64 compiler come with packages it names.
declare -A cmake
cmake[repository]=-
cmake[unnamed_package]='find_program(TAR_PROGRAM tar REQUIRED)'
cmake[not_installed]='find_program(TOOL NAMES shopmirror-no-such-program)'
cmake[first_found_counts]='set(TRIPLET x86_64-w64-mingw32)
find_program(CC
  ${TRIPLET}-gcc-posix  # the posix thread model
  REQUIRED)
find_program(EMULATOR NAMES shopmirror-no-such-program wine)'
cmake[no_find_program]='project(x)'
# The demo cases: main.cpp is source[case]. zlib and {fmt} come with the demo group; nlohmann-json3-dev
# and libbenchmark-dev are in the whole list only.
declare -A source
demo_project='cmake_minimum_required(VERSION 3.25)
project(x CXX)
find_package(ZLIB REQUIRED)
add_executable(shopmirror main.cpp)
target_link_libraries(shopmirror PRIVATE ZLIB::ZLIB)
add_executable(fake_market main.cpp)
target_link_libraries(fake_market PRIVATE ZLIB::ZLIB)'
cmake[demo_from_group]=$demo_project
source[demo_from_group]='#include <fmt/core.h>
#include <zlib.h>
int main() { return zlibVersion()[0] == 0; }'
cmake[demo_header_elsewhere]=$demo_project
source[demo_header_elsewhere]='#include <nlohmann/json.hpp>
int main() { return nlohmann::json::parse("[]").size(); }'
cmake[demo_config_elsewhere]="$demo_project
find_package(benchmark REQUIRED)"
source[demo_config_elsewhere]='int main() { return 0; }'

#   case                 exit  text
cases=(
  "repository            0     from wine"
  "unnamed_package       1     comes from package tar, which scripts/install-deps.sh does not name"
  "not_installed         1     looks for shopmirror-no-such-program (find_program), and none is installed"
  "first_found_counts    0     wine (/usr/bin/wine) from wine"
  "no_find_program       1     found no find_program"
  "demo_from_group       0     the demo group brings all"
  "demo_header_elsewhere 1     files of package nlohmann-json3-dev (such as /usr/include/nlohmann/"
  "demo_config_elsewhere 1     files of package libbenchmark-dev (such as /usr/lib/x86_64-linux-gnu/cmake/benchmark/"
)

passed=0
failed=0
for row in "${cases[@]}"; do
  read -r name want_rc want_text <<<"$row"
  tree=$root
  if [ "${cmake[$name]}" != "-" ]; then
    tree="$tmp/$name"
    mkdir -p "$tree/scripts"
    cp "$root/scripts/install-deps.sh" "$tree/scripts/"
    printf '%s\n' "${cmake[$name]}" >"$tree/CMakeLists.txt"
  fi
  rc=0
  if [ -n "${source[$name]:-}" ]; then
    printf '%s\n' "${source[$name]}" >"$tree/main.cpp"
    { cmake -S "$tree" -B "$tree/build" -G Ninja && cmake --build "$tree/build"; } >"$tmp/$name.build" 2>&1 ||
      { echo "FAILED: $name: the tree does not build:"; sed 's/^/  | /' "$tmp/$name.build"; failed=$((failed + 1)); continue; }
    bash "$root/scripts/check-deps.sh" --demo "$tree/build" "$tree" >"$tmp/$name.out" 2>&1 || rc=$?
  else
    bash "$root/scripts/check-deps.sh" "$tree" >"$tmp/$name.out" 2>&1 || rc=$?
  fi
  if [ "$rc" -eq "$want_rc" ] && grep -qF -- "$want_text" "$tmp/$name.out"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name: exit status $rc (want $want_rc), output must have \"$want_text\":"
    sed 's/^/  | /' "$tmp/$name.out"
    failed=$((failed + 1))
  fi
done

# The demo group: names from the whole list, and not those of the Windows build, its tests or fuzzing.
all=$(bash "$root/scripts/install-deps.sh" --list)
demo=$(bash "$root/scripts/install-deps.sh" --list demo)
why=""
for p in $demo; do grep -qxF "$p" <<<"$all" || why+=" $p is not in the whole list;"; done
for p in wine wine64 g++-mingw-w64-x86-64-posix meson clang; do
  if grep -qxF "$p" <<<"$demo"; then why+=" it has $p;"; fi
done
if [ -z "$why" ]; then
  echo "ok: demo_group"
  passed=$((passed + 1))
else
  echo "FAILED: demo_group:$why"
  failed=$((failed + 1))
fi

echo "check_deps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
