#!/usr/bin/env bash
# scripts/check-deps.sh on this repository and on small source trees of its own, each with the
# repository's scripts/install-deps.sh and one CMakeLists.txt: it must pass only when every program
# looked for with find_program comes from a package install-deps.sh names.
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

#   case                 exit  text
cases=(
  "repository            0     from wine"
  "unnamed_package       1     comes from package tar, which scripts/install-deps.sh does not name"
  "not_installed         1     looks for shopmirror-no-such-program (find_program), and none is installed"
  "first_found_counts    0     wine (/usr/bin/wine) from wine"
  "no_find_program       1     found no find_program"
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
  bash "$root/scripts/check-deps.sh" "$tree" >"$tmp/$name.out" 2>&1 || rc=$?
  if [ "$rc" -eq "$want_rc" ] && grep -qF -- "$want_text" "$tmp/$name.out"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name: exit status $rc (want $want_rc), output must have \"$want_text\":"
    sed 's/^/  | /' "$tmp/$name.out"
    failed=$((failed + 1))
  fi
done

echo "check_deps: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
