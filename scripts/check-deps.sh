#!/usr/bin/env bash
# Checks that every program the CMake files look for with find_program comes from a Debian package
# that scripts/install-deps.sh names: a program that came with some other package (or by hand) is
# there on this machine but not on a fresh one, where the build would then go without it (as the
# Windows tests once did without Wine). Run by scripts/test.sh after install-deps.sh.
#
# With --demo BUILD_DIR: checks that the demo group (`install-deps.sh demo`, all that scripts/demo.sh
# installs) brings every file the build of the program and the fake market in BUILD_DIR used: the
# CMake files its configure read, the programs and libraries CMake found (CMakeCache.txt), the
# pkg-config files of the modules it asked for, and the headers and libraries that compiling and
# linking the targets shopmirror and fake_market used (ninja). A file outside the source and build
# folders counts when it belongs to a package of the group, to one they depend on (as installed
# here), or to a package every Debian system has (Essential, or of priority required).
#
# A find_program names one program or several (NAMES a b ...; ${VAR} is replaced by what a set(VAR
# value) in the CMake files gives it); the first one found on this machine, as CMake would take it,
# must belong to a named package. Symbolic links (such as the alternatives of /usr/bin/wine) are
# followed to the file a package owns.
#
# Usage: bash scripts/check-deps.sh [SOURCE_ROOT]                (default: this repository)
#        bash scripts/check-deps.sh --demo BUILD_DIR [SOURCE_ROOT]
set -euo pipefail

# The Debian package that owns file $1, following symbolic links; nothing if none does.
owner_of() {
  local p c out
  for p in "$1" "$(readlink -f "$1")"; do
    # With merged /usr, dpkg may know the file as /bin/x rather than /usr/bin/x, or the other way.
    for c in "$p" "${p/#\/usr\//\/}" "/usr$p"; do
      if out=$(dpkg-query -S "$c" 2>/dev/null); then
        head -n1 <<<"$out" | cut -d: -f1
        return
      fi
    done
  done
}

check_demo() {
  local build root group p f n bad=0 closure owned modules module pc
  build=$(cd "$1" && pwd)
  root=$(cd "${2:-$(dirname "$0")/..}" && pwd)
  [ -f "$build/build.ninja" ] && [ -f "$build/CMakeCache.txt" ] ||
    { echo "check-deps: $build is not a configured Ninja build folder" >&2; exit 1; }
  group=$(bash "$root/scripts/install-deps.sh" --list demo)
  for p in $group; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      { echo "check-deps: $p, of the demo group, is not installed (bash scripts/install-deps.sh demo)" >&2; exit 1; }
  done

  # The packages a fresh machine has after `install-deps.sh demo`.
  closure=$({
    # shellcheck disable=SC2086
    apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
      --no-replaces --no-enhances $group | grep -v '^ '
    dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }'
  } | sed 's/:.*//' | LC_ALL=C sort -u)
  # (The closure names every alternative of a dependency, installed here or not.)
  # shellcheck disable=SC2086
  owned=$({ dpkg-query -L $closure 2>/dev/null || true; } | LC_ALL=C sort -u)

  # pkg-config files: of each module CMake asked for, and of what it requires.
  modules=$(sed -n 's/^__pkg_config_arguments_[A-Za-z0-9_]*:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' '\n' |
    grep -vxE 'REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH' | sed 's/[<>=].*//' || true)
  local seen=" " queue=() pcs=()
  mapfile -t queue <<<"$modules"
  while [ ${#queue[@]} -gt 0 ]; do
    module=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "$module" ] || continue
    case "$seen" in *" $module "*) continue ;; esac
    seen+="$module "
    pc=$(pkg-config --path "$module" 2>/dev/null) || continue
    pcs+=("$pc")
    for p in $(pkg-config --print-requires --print-requires-private "$module" 2>/dev/null | awk '{ print $1 }'); do
      queue+=("$p")
    done
  done

  # Every file the configure and the build of the demo's targets used, outside this tree, and the
  # shared libraries the two programs load.
  local objs used missing target exe
  objs=$(ninja -C "$build" -t inputs shopmirror fake_market | grep -E '\.(o|obj)$' || true)
  used=$({
    ninja -C "$build" -t inputs build.ninja
    ninja -C "$build" -t inputs shopmirror fake_market
    # shellcheck disable=SC2086
    [ -z "$objs" ] || (cd "$build" && ninja -t deps $objs) | sed -n 's/^    //p'
    sed -n 's/^[A-Za-z0-9_.+-]*:FILEPATH=\(\/.*\)/\1/p' "$build/CMakeCache.txt"
    printf '%s\n' "${pcs[@]}"
    for target in shopmirror fake_market; do
      # A target in a subfolder is a phony name for its file there.
      exe=$(ninja -C "$build" -t query "$target" | awk '/^  input: phony/ { getline; print $1; exit }')
      ldd "$build/${exe:-$target}" | grep -oE '/[^ ]+'
    done
  } | grep '^/' | LC_ALL=C sort -u |
    # Paths as the compiler wrote them (/usr/lib/gcc/x86_64-linux-gnu/12/../../../../include/...).
    xargs -r -d '\n' realpath -s -m -- | grep -v -e "^$root/" -e "^$build/" | LC_ALL=C sort -u)
  n=$(grep -c . <<<"$used" || true)
  # Those that no package of the closure owns under any of their names: the path, where its links
  # lead, and (merged /usr) either with or without /usr in front.
  missing=$(paste <(printf '%s\n' "$used") <(printf '%s\n' "$used" | xargs -r -d '\n' readlink -m --) |
    awk -F '\t' 'NR == FNR { owned[$0] = 1; next }
      $1 != "" {
        for (i = 1; i <= 2; i++) {
          p = $i; bare = p; sub(/^\/usr\//, "/", bare)
          if (p in owned || bare in owned || ("/usr" p) in owned) next
        }
        print $1
      }' <(printf '%s\n' "$owned") -)
  # One line per package that is missing.
  bad=$(grep -c . <<<"$missing" || true)
  while IFS=$'\t' read -r p count f; do
    if [ -z "$p" ]; then
      echo "check-deps: the demo's build uses $f (and $((count - 1)) more), which belongs to no Debian package" >&2
    else
      echo "check-deps: the demo's build uses $count files of package $p (such as $f), which the demo group of" \
        "scripts/install-deps.sh does not bring" >&2
    fi
  done < <(while IFS= read -r f; do
    [ -n "$f" ] || continue
    printf '%s\t%s\n' "$(owner_of "$f")" "$f"
  done <<<"$missing" | awk -F '\t' '!($1 in n) { first[$1] = $2; order[++k] = $1 } { n[$1]++ }
    END { for (i = 1; i <= k; i++) print order[i] "\t" n[order[i]] "\t" first[order[i]] }')

  if [ "$bad" -gt 0 ]; then
    echo "check-deps: $bad of $n files the demo's build used do not come with the demo group of scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "check-deps: the demo group brings all $n files the demo's build used"
}

if [ "${1:-}" = "--demo" ]; then
  [ $# -ge 2 ] || { echo "usage: check-deps.sh --demo BUILD_DIR [SOURCE_ROOT]" >&2; exit 2; }
  check_demo "$2" "${3:-}"
  exit 0
fi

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
