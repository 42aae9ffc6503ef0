#!/usr/bin/env bash
# Syntax-checks the Windows-only sources with the mingw-w64 cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
"$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -Isrc src/platform_windows.cpp
echo "windows sources: syntax ok"
