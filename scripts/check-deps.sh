#!/usr/bin/env bash
# Checks that every program the CMake files look for with find_program comes from a Debian package
# that scripts/install-deps.sh names: a program that came with some other package (or by hand) is
# there on this machine but not on a fresh one, where the build would then go without it (as the
# Windows tests once did without Wine). Run by scripts/test.sh after install-deps.sh.
#
# A find_program names one program or several (NAMES a b ...; ${VAR} is replaced by what a set(VAR
# value) in the CMake files gives it); the first one found on this machine, as CMake would take it,
# must belong to a named package. Symbolic links (such as the alternatives of /usr/bin/wine) are
# followed to the file a package owns.
#
# Usage: bash scripts/check-deps.sh [SOURCE_ROOT]   (default: this repository)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

named=$(bash "$root/scripts/install-deps.sh" --list)

# The project's CMake files, not those of build folders or of downloaded sources.
mapfile -t files < <(find "$root" \( -name .git -o -name 'build*' -o -name CMakeFiles -o -name dist \) -prune -o \
  \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print | sort)

# Every CMake file as one line without comments, for the patterns below.
flat() { sed 's/#.*//' "$1" | tr '\n\t' '  '; }

# The value that set(VAR value) gives VAR in any of the files.
value_of() {
  local f v
  for f in "${files[@]}"; do
    v=$(flat "$f" | grep -oE "set\\( *$1 +[^ )]+" | head -n1 | sed -E "s/set\\( *$1 +//") || true
    if [ -n "$v" ]; then echo "$v"; return; fi
  done
}

# The Debian package that owns program $1 (a path), following symbolic links; nothing if none does.
owner_of() {
  local p c out
  for p in "$1" "$(readlink -f "$1")"; do
    # With merged /usr, dpkg may know the file as /bin/x rather than /usr/bin/x, or the other way.
    for c in "$p" "${p/#\/usr\/bin\//\/bin\/}" "${p/#\/bin\//\/usr\/bin\/}"; do
      if out=$(dpkg-query -S "$c" 2>/dev/null); then
        head -n1 <<<"$out" | cut -d: -f1
        return
      fi
    done
  done
}

calls=0
bad=0
for f in "${files[@]}"; do
  rel=${f#"$root"/}
  while IFS= read -r call; do
    calls=$((calls + 1))
    read -r -a words <<<"$(sed -E 's/^find_program\( *//; s/\)$//' <<<"$call")"
    names=()
    for w in "${words[@]:1}"; do
      case "$w" in
        NAMES) continue ;;
        NAMES_PER_DIR | HINTS | PATHS | PATH_SUFFIXES | DOC | REQUIRED | NO_* | ENV | VALIDATOR | REGISTRY_VIEW | \
          CMAKE_FIND_ROOT_PATH_BOTH | ONLY_CMAKE_FIND_ROOT_PATH) break ;;
      esac
      while [[ $w =~ \$\{([A-Za-z0-9_]+)\} ]]; do
        w=${w//"${BASH_REMATCH[0]}"/$(value_of "${BASH_REMATCH[1]}")}
      done
      names+=("$w")
    done
    found=""
    for n in "${names[@]}"; do
      found=$(command -v "$n" || true)
      [ -z "$found" ] || break
    done
    if [ -z "$found" ]; then
      echo "check-deps: $rel looks for ${names[*]} (find_program), and none is installed: scripts/install-deps.sh must name the package that has it" >&2
      bad=$((bad + 1))
      continue
    fi
    pkg=$(owner_of "$found")
    if [ -z "$pkg" ]; then
      echo "check-deps: $rel looks for $n (find_program); $found belongs to no Debian package: scripts/install-deps.sh must name the package that has it" >&2
      bad=$((bad + 1))
    elif ! grep -qxF "$pkg" <<<"$named"; then
      echo "check-deps: $rel looks for $n (find_program); $found comes from package $pkg, which scripts/install-deps.sh does not name" >&2
      bad=$((bad + 1))
    else
      echo "check-deps: $n ($found) from $pkg"
    fi
  done < <(flat "$f" | grep -oE 'find_program *\([^)]*\)' || true)
done

if [ "$calls" -eq 0 ]; then
  echo "check-deps: found no find_program in the CMake files of $root; is this the right folder?" >&2
  exit 1
fi
if [ "$bad" -gt 0 ]; then
  echo "check-deps: $bad of $calls programs that CMake looks for do not come from a package scripts/install-deps.sh names" >&2
  exit 1
fi
