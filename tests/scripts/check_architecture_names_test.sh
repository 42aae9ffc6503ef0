#!/usr/bin/env bash
# scripts/check-architecture-names.sh on this repository's ARCHITECTURE.md, which must pass, and on a
# small repository of its own: a table of backticked spans, each with whether the check must name it
# as missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/check-names.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

bash "$root/scripts/check-architecture-names.sh" "$root"

mkdir -p "$tmp/src" "$tmp/scripts"
cat >"$tmp/src/a.h" <<'CODE'
#pragma once
namespace platform {
enum class Status { NotFound };
int readFile(const char* path);  // renamedAway was its name once
}
/* oldHelper went, this block says so */
inline const char* kUrl = "https://example.test//notAComment";
CODE
echo 'option(SHOPMIRROR_WERROR "warnings are errors" OFF)' >"$tmp/CMakeLists.txt"
echo 'echo "$FUZZ_SECONDS"' >"$tmp/scripts/run.sh"
git -C "$tmp" init -q && git -C "$tmp" add -A

# span | missing (1) or there (0)
cases='platform::readFile|0
platform::Status::NotFound|0
readFile()|0
readFile(path)|0
platform::readFile<T, int>|0
notAComment|0
SHOPMIRROR_WERROR|0
FUZZ_SECONDS|0
renamedAway|1
oldHelper|1
platform::missing|1
missing::readFile|1
gone()|1
src/gone.h|0
gone.txt|0
--gone|0
gone: true|0
两者一致|0'
fail=0
while IFS='|' read -r span missing; do
  # (After it, a fenced block whose stray backtick would pair with the next one, were it read.)
  printf '# t\n\nText with `%s` in it.\n\n```\nx` `fencedGone`\n```\n' "$span" >"$tmp/doc.md"
  if out=$(bash "$root/scripts/check-architecture-names.sh" "$tmp" "$tmp/doc.md" 2>&1); then got=0; else got=1; fi
  if [ "$got" != "$missing" ]; then
    echo "check_architecture_names_test: \`$span\`: expected missing=$missing, got $got ($out)" >&2
    fail=1
  elif [ "$got" = 1 ] && ! grep -qF "doc.md:3 names \`$span\`" <<<"$out"; then
    echo "check_architecture_names_test: \`$span\`: the line or the name is not said ($out)" >&2
    fail=1
  fi
done <<<"$cases"
exit "$fail"
