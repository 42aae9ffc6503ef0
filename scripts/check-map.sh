#!/usr/bin/env bash
# Checks the rules of ARCHITECTURE.md that a grep can see, so that the map cannot drift from the code:
# which folder may include which (and declare which types ahead), which file may include each library
# and the OS headers, and who may write to standard output and standard error. Prints every breach
# and exits 1 when there is one. tests/scripts/check_map_test.sh holds the snippets it must catch.
#
# Usage: bash scripts/check-map.sh [SOURCE_ROOT]   (default: this repository)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

status=0
breach() {
  echo "check-map: $*" >&2
  status=1
}

# An include starts its line, "#include" in one word, so that the checks below see every one: an
# indented include inside an #if would pass them unseen.
while IFS=: read -r file line text; do
  breach "$file:$line has an include that does not start its line (\"${text#"${text%%[![:space:]]*}"}\"); write #include at the start"
done < <(grep -rnHE '^[[:space:]]*#[[:space:]]*include' src | grep -vE '^[^:]+:[0-9]+:#include ' || true)

# Our own includes of each folder: the folders it may include (ARCHITECTURE.md, "Folders").
declare -A allowed=(
  [os]="os"
  [text]="text"
  [core]="os text core"
  [market]="os text core market"
  [run]="os text core market run"
  [stages]="os text core market run stages"
  [driver]="os text core market run stages driver"
)
# A folder without a row would go unchecked.
for dir in src/*/; do
  folder=${dir#src/}
  folder=${folder%/}
  [ -n "${allowed[$folder]:-}" ] || breach "src/$folder/ is a folder the map does not name (give it a row in check-map.sh and ARCHITECTURE.md)"
done
for folder in "${!allowed[@]}"; do
  while IFS=: read -r file line include; do
    target=${include#*\"}
    target=${target%%/*}
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) breach "$file:$line includes \"${include#*\"} ($folder/ may include ${allowed[$folder]// /, })" ;;
    esac
  done < <(grep -rnH -E '^#include "' "src/$folder" || true)
done

# A type declared ahead ("class X;", "struct X;", "enum class X;") is one of a folder that the
# declaring folder may include: a forward declaration is an include by another name.
declare -A defined_in
while IFS=: read -r file _ text; do
  name=$(sed -E 's/^[[:space:]]*(class|struct|union|enum([[:space:]]+(class|struct))?)[[:space:]]+([A-Za-z_][A-Za-z0-9_]*).*/\4/' <<<"$text")
  folder=${file#src/}
  folder=${folder%%/*}
  defined_in[$name]="${defined_in[$name]:-} $folder"
done < <(grep -rnHE '^[[:space:]]*(class|struct|union|enum([[:space:]]+(class|struct))?)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' \
  src --include=*.h --include=*.cpp | grep -vE ':[[:space:]]*(class|struct|union|enum)[^;{]*;[[:space:]]*$' || true)
while IFS=: read -r file line text; do
  name=$(sed -E 's/^[[:space:]]*(class|struct|union|enum([[:space:]]+(class|struct))?)[[:space:]]+([A-Za-z_][A-Za-z0-9_]*).*/\4/' <<<"$text")
  folder=${file#src/}
  folder=${folder%%/*}
  [ -n "${allowed[$folder]:-}" ] || continue
  # A type of that name in the folder itself is the one meant.
  case " ${defined_in[$name]:-} " in *" $folder "*) continue ;; esac
  for home in ${defined_in[$name]:-}; do
    case " ${allowed[$folder]} " in
      *" $home "*) ;;
      *) breach "$file:$line declares $name ahead, a type of $home/ ($folder/ may include ${allowed[$folder]// /, })" ;;
    esac
  done
done < <(grep -rnHE '^[[:space:]]*(class|struct|union|enum([[:space:]]+(class|struct))?)[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(:[^;{]*)?;' \
  src --include=*.h --include=*.cpp || true)

# A library's headers only in the one file that wraps it; the system's only in the OS layer (names
# compared without regard to case: Windows finds <Windows.h> as well).
only_in() {  # pattern, the files that may include it
  local pattern=$1; shift
  local hits file
  hits=$(grep -rliE "^#include [<\"]($pattern)" src || true)
  for file in $hits; do
    case " $* " in
      *" $file "*) ;;
      *) breach "$file includes <$(grep -m1 -oiE "[<\"]($pattern)[^>\"]*" "$file" | tr -d '<"')>, which only $* may include" ;;
    esac
  done
}
only_in 'curl/' src/market/market_client.cpp
only_in 'libpsl\.h' src/market/cookie_store.cpp
only_in 'yaml\.h' src/stages/config_file.cpp
only_in 'openssl/' src/market/session_import.cpp src/market/hmac.cpp
only_in 'win[a-z0-9]*\.h|shellapi\.h|shlobj\.h|objbase\.h|ws2|io\.h|direct\.h|process\.h|conio\.h|tchar\.h|unistd\.h|fcntl\.h|dirent\.h|termios\.h|iconv\.h|pthread\.h|signal\.h|poll\.h|dlfcn\.h|pwd\.h|grp\.h|netdb\.h|spawn\.h|sys/|mach-o/|netinet/|arpa/' \
  src/os/platform_posix.cpp src/os/platform_windows.cpp

# Standard output only through the console; standard error only through the OS layer's two writers,
# from start-up, the option errors and the logger's notice.
while IFS=: read -r file line _; do
  breach "$file:$line writes to standard output or standard error directly (use core/console.h)"
done < <(grep -rnHE 'std::(cout|cerr|clog)|\b(printf|fprintf|puts|fputs|fwrite|perror|putchar|fputc|putc|vprintf|vfprintf)\(|fmt::(v[0-9]+::)?(print|vprint)\(|\bwrite\((1|2|STDOUT_FILENO|STDERR_FILENO),' src \
  --include=*.cpp --include=*.h | grep -v '^src/os/' | grep -vE ':[0-9]+: *//' || true)
while IFS=: read -r file line _; do
  case $file in
    src/core/console.cpp | src/core/log.cpp | src/driver/init.cpp | src/stages/command_line.cpp | src/driver/run_driver.cpp) ;;
    *) breach "$file:$line writes to a standard stream itself (only the console, the logger, start-up, the option errors and the fault reporters do)" ;;
  esac
done < <(grep -rnHE 'platform::write(Stdout|InheritedStderr|CurrentStderr)\(' src --include=*.cpp || true)

[ "$status" -eq 0 ] && echo "check-map: the code keeps the map's rules"
exit "$status"
