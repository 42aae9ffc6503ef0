#!/usr/bin/env bash
# Checks the rules of ARCHITECTURE.md that a grep can see, so that the map cannot drift from the code:
# which folder may include which, which file may include each library and the OS headers, and who may
# write to standard output and standard error. Prints every breach and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
breach() {
  echo "check-map: $*" >&2
  status=1
}

# Our own includes of each folder: the folders it may include (ARCHITECTURE.md, "Folders").
declare -A allowed=(
  [os]="os"
  [text]="text"
  [core]="os text core"
  [market]="os text core market"
  [stages]="os text core market stages"
)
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

# A library's headers only in the one file that wraps it; the system's only in the OS layer.
only_in() {  # pattern, the files that may include it
  local pattern=$1; shift
  local hits file
  hits=$(grep -rlE "^#include <($pattern)" src || true)
  for file in $hits; do
    case " $* " in
      *" $file "*) ;;
      *) breach "$file includes <$(grep -m1 -oE "<($pattern)[^>]*>" "$file" | tr -d '<>')>, which only $* may include" ;;
    esac
  done
}
only_in 'curl/' src/market/market_client.cpp
only_in 'libpsl\.h' src/market/cookie_store.cpp
only_in 'yaml-cpp/' src/stages/config.cpp
only_in 'openssl/' src/market/session_import.cpp src/market/hmac.cpp
only_in 'windows\.h|shellapi\.h|winsock|ws2|unistd\.h|fcntl\.h|dirent\.h|termios\.h|iconv\.h|pthread\.h|signal\.h|poll\.h|dlfcn\.h|sys/|mach-o/|netinet/|arpa/' \
  src/os/platform_posix.cpp src/os/platform_windows.cpp

# Standard output only through the console; standard error only through the OS layer's two writers,
# from start-up, the option errors and the logger's notice.
while IFS=: read -r file line _; do
  breach "$file:$line writes to standard output or standard error directly (use core/console.h)"
done < <(grep -rnHE 'std::(cout|cerr|clog)|\b(printf|fprintf|puts|fputs|fwrite|perror)\(|\bwrite\((1|2|STDOUT_FILENO|STDERR_FILENO),' src \
  --include=*.cpp --include=*.h | grep -v '^src/os/' | grep -vE ':[0-9]+: *//' || true)
while IFS=: read -r file line _; do
  case $file in
    src/core/console.cpp | src/core/log.cpp | src/stages/init.cpp | src/stages/config.cpp | src/stages/run_driver.cpp) ;;
    *) breach "$file:$line writes to a standard stream itself (only the console, the logger, start-up, the option errors and the fault reporters do)" ;;
  esac
done < <(grep -rnHE 'platform::write(Stdout|InheritedStderr|CurrentStderr)\(' src --include=*.cpp || true)

[ "$status" -eq 0 ] && echo "check-map: the code keeps the map's rules"
exit "$status"
