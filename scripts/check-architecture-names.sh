#!/usr/bin/env bash
# Checks that every name ARCHITECTURE.md writes in backticks as a C++ name (`RunReport`,
# `platform::readFile`, `deployment()`) is a name the code has, so that the map cannot go on naming
# what was renamed or removed. A name counts when it occurs as a word outside the comments of the
# C++ files, or in the CMake files and the scripts. Only spans that look like C++ names are checked:
# paths, file names, options, console texts and anything else with a space, a dot or a slash are
# not; a name with `::` is checked part by part, and the arguments or template arguments after a
# name (`stopRun(outcome)`, `tl::expected<T, std::string>`) are dropped. Fenced code blocks are
# skipped. Prints each missing name with its line and exits 1 when there is one.
#
# Usage: bash scripts/check-architecture-names.sh [SOURCE_ROOT] [MARKDOWN_FILE]
#        (default: this repository and its ARCHITECTURE.md)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
doc=${2:-ARCHITECTURE.md}

# The words of the code: the C++ files without their comments (string and character literals kept,
# so that a comment marker inside one is not taken for a comment), then the CMake files and scripts.
words=$({
  git ls-files -z '*.cpp' '*.h' | xargs -0 perl -0777 -ne '
    s{("(?:\\.|[^"\\\n])*"|'"'"'(?:\\.|[^'"'"'\\\n])*'"'"')|//[^\n]*|/\*.*?\*/}{defined $1 ? $1 : " "}gse;
    print;'
  git ls-files -z 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' '*.sh' '.ci/*' | xargs -0 cat
} | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | LC_ALL=C sort -u)

# Each backticked span of the document that looks like a name, as "line<TAB>name".
names=$(perl -0777 -ne '
  s{^```.*?^```[^\n]*$}{my $b = $&; $b =~ s/[^\n]//g; $b}gmse;   # fenced blocks, their lines kept
  while (/`([^`]+)`/g) {
    my ($span, $at) = ($1, $-[0]);
    # A name, with `::` parts, and perhaps its arguments or template arguments after it.
    next unless $span =~ /^([A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)(?:\(.*\)|<.*>)?$/;
    my $line = 1 + (substr($_, 0, $at) =~ tr/\n//);
    print "$line\t$span\t$1\n";
  }' "$doc")

status=0
while IFS=$'\t' read -r line span name; do
  [ -n "$span" ] || continue
  IFS=: read -ra parts <<<"${name//::/:}"
  for part in "${parts[@]}"; do
    if ! grep -qxF -- "$part" <<<"$words"; then
      echo "check-architecture-names: $doc:$line names \`$span\`, which the code does not have" >&2
      status=1
      break
    fi
  done
done <<<"$names"
exit "$status"
