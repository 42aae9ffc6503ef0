#!/bin/sh
# Makes a fresh Wine prefix for one test run: wine_prefix.sh <wine> <prefix folder>.
# Run by the CTest fixture `wine_prefix` before every test that starts a program under Wine.
set -eu
wine=$1
prefix=$2
case "$prefix" in */wineprefix) ;; *) echo "wine_prefix.sh: unexpected prefix folder $prefix" >&2; exit 1 ;; esac
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$wine" wineboot --init
# Wait for the prefix's set-up (and its wineserver) to finish.
wineserver=$(command -v wineserver || true)
for w in "$(dirname "$(command -v "$wine")")/wineserver" /usr/lib/wine/wineserver /usr/lib/wine/wineserver64; do
  if [ -z "$wineserver" ] && [ -x "$w" ]; then wineserver=$w; fi
done
# (No server kept waiting for the tests: the helper processes Wine starts for a program would live
# as long as it, holding the test's output open.)
if [ -n "$wineserver" ]; then "$wineserver" -w; fi
echo "wine prefix ready: $prefix"
