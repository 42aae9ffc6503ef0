#!/usr/bin/env bash
# Which library prefix the Windows build uses (scripts/build-windows.sh), and what it records.
#
# A prefix is named by the sources it is built from, "VERSION SHA256 DSC" for each package (the
# .dsc's sha256 vouches for every file it names), together with the build text (the toolchain and
# the scripts, given by build-windows.sh): prefix-KEY, KEY the first 16 hex digits of their sha256.
# Its VERSIONS file starts with the build text and those lines, and MANIFEST.sha256, written last,
# holds the sha256 of every other file of it.
#
# choose: the prefix built from the newest version of each package that apt knows is reused as it
#   is, found from the Sources index alone: nothing is downloaded. Without one, a prefix built earlier
#   from older versions (scripts/fetch-verified-source.sh falls back to an older version when the
#   newest cannot be downloaded whole) is reused when none of the versions above those it was built
#   from can be downloaded whole now (only those are tried), since a fetch would give the same. Else
#   every package is fetched, and the prefix is to be built from what was fetched. An older version
#   than the newest is named with the reason, each time: a later build that can download the newest
#   builds it. A prefix is reused only when its VERSIONS names its sources and this build text,
#   `sha256sum -c` of its manifest passes and no file was added.
#
# Usage: windows-prefix.sh [-o APT_OPTION]... choose CACHE BUILD_TEXT WORK PKG...
#          stdout: "reuse PREFIX", or "build PREFIX" with the verified sources in WORK/src/PKG
#          (WORK is made afresh; -o goes to apt, as in the tests)
#        windows-prefix.sh seal PREFIX WORK
#          after building PREFIX from what choose left in WORK: writes VERSIONS, then the manifest
#        windows-prefix.sh private WHAT DIR [FIND_OPTION]...
#          stops (exit 1) unless DIR and what FIND_OPTIONs select below it belong to this user and
#          are writable by no one else
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fetch="$here/fetch-verified-source.sh"

log() { echo "== windows: libraries: $*" >&2; }

# A folder another user owns, or one that group or others can write to, could hand the build
# libraries of someone else's making (linked into the program that holds the seller's sessions).
refuse_unless_private() {  # what it is, folder, find options
  local what=$1 dir=$2 bad
  shift 2
  bad=$(find "$dir" "$@" \( ! -user "$(id -u)" -o \( ! -type l -perm /022 \) \) -print -quit)
  if [ -n "$bad" ]; then
    echo "windows: refusing the $what $dir: $bad $(stat -c 'belongs to %U and has mode %A' "$bad"), but it" \
      "must belong to $(id -un) and be writable by no one else (chown it, chmod go-w it, or choose another" \
      "cache folder with SHOPMIRROR_WIN_CACHE)" >&2
    exit 1
  fi
}

sources_header="--- sources (version, sha256 of the .dsc, .dsc)"
# What VERSIONS starts with for build text $1 and the sources lines $2.
versions_head() { printf '%s\n%s\n%s\n' "$1" "$sources_header" "$2"; }
key_of() { versions_head "$1" "$2" | sha256sum | cut -c1-16; }

# Every file of prefix $1 but the manifest, one a line, as the manifest names them.
prefix_files() { (cd "$1" && find . ! -type d ! -name MANIFEST.sha256 -print | LC_ALL=C sort); }

# Why prefix $1 cannot be reused for build text $2 and sources $3; nothing if it can.
unusable() {
  local prefix=$1 want out
  want=$(versions_head "$2" "$3")
  if [ ! -f "$prefix/MANIFEST.sha256" ]; then
    echo "it has no manifest (it was not built to the end)"
  elif ! out=$(cd "$prefix" && sha256sum --check --strict --quiet MANIFEST.sha256 2>&1); then
    echo "it does not match its manifest ($(grep -m1 'FAILED' <<<"$out" || head -n1 <<<"$out"))"
  elif out=$(LC_ALL=C comm -13 <(sed 's/^[0-9a-f]\{64\}  //' "$prefix/MANIFEST.sha256" | LC_ALL=C sort) \
    <(prefix_files "$prefix")) && [ -n "$out" ]; then
    echo "it does not match its manifest ($(head -n1 <<<"$out"): not in the manifest)"
  elif [ "$(head -n "$(wc -l <<<"$want")" "$prefix/VERSIONS" 2>/dev/null)" != "$want" ]; then
    echo "its VERSIONS does not name the sources and build its name stands for"
  fi
}

# The sources lines of prefix $1 when its VERSIONS starts with build text $2 and names packages $3...
# in that order; fails otherwise.
sources_of() {
  local prefix=$1 build_text=$2 n lines
  shift 2
  n=$(wc -l <<<"$build_text")
  [ -f "$prefix/VERSIONS" ] && [ "$(head -n "$n" "$prefix/VERSIONS")" = "$build_text" ] &&
    [ "$(sed -n "$((n + 1))p" "$prefix/VERSIONS")" = "$sources_header" ] || return 1
  lines=$(sed -n "$((n + 2)),$((n + 1 + $#))p" "$prefix/VERSIONS")
  [ "$(cut -d' ' -f1 <<<"$lines" | tr '\n' ' ')" = "$* " ] || return 1
  echo "$lines"
}

# The reason the fetch's log $2 gives why version $1 could not be downloaded whole; nothing if none.
why_not() {
  grep -m1 -F " $1 cannot be downloaded whole" "$2" | sed 's/^[^(]*(//; s/)$//' || true
}

# Reuse prefix $1 (built from build text $2 and sources $3) if it can be; $4 says which sources.
try_reuse() {
  local why
  [ -e "$1" ] || return 1
  refuse_unless_private "library prefix" "$1"
  why=$(unusable "$1" "$2" "$3")
  if [ -n "$why" ]; then
    log "not reusing $1: $why"
    return 1
  fi
  reuse "$1" "$4"
}
reuse() {
  log "cached in $1, built from $2 (its $(wc -l <"$1/MANIFEST.sha256") files match its manifest)"
  echo "reuse $1"
}

# Says that package $1 is built from version $2, not $3, the newest, and why ($4).
say_older() {
  log "$1 $2 is used, older than $3, the newest apt knows, which could not be downloaded whole" \
    "(${4:-see above}); a later build that can download it builds the libraries again"
}

choose() {
  [ $# -ge 4 ] || { echo "usage: windows-prefix.sh [-o APT_OPTION]... choose CACHE BUILD_TEXT WORK PKG..." >&2; exit 2; }
  local cache=$1 build_text work=$3 p newest="" fetched="" line rc chosen top why candidate prefix
  build_text=$(cat "$2")
  shift 3

  # The newest version of each package, from the index: nothing to download when it was built.
  for p in "$@"; do
    line=$(bash "$fetch" "${apt_opts[@]}" --newest "$p") || exit 1
    newest+="$p $line"$'\n'
  done
  newest=${newest%$'\n'}
  candidate="$cache/prefix-$(key_of "$build_text" "$newest")"
  try_reuse "$candidate" "$build_text" "$newest" "the newest sources apt knows" && return

  rm -rf "$work"
  mkdir -p "$work"

  # A prefix of older versions, the newer of which still cannot be downloaded: what a fetch would give.
  local built older reasons ver sha tried prefixes=()
  mapfile -t prefixes < <(ls -dt "$cache"/prefix-* 2>/dev/null)  # the most recently used first
  for prefix in "${prefixes[@]}"; do
    [ "$prefix" != "$candidate" ] && built=$(sources_of "$prefix" "$build_text" "$@") || continue
    refuse_unless_private "library prefix" "$prefix"
    [ -z "$(unusable "$prefix" "$build_text" "$built")" ] || continue
    older=""
    reasons=""
    tried=0
    while read -r p ver sha _; do
      line=$(awk -v p="$p" '$1 == p { print $2, $3 }' <<<"$newest")
      [ "$ver $sha" != "$line" ] || continue
      top=${line%% *}
      dpkg --compare-versions "$ver" lt "$top" || continue 2
      # Can anything above it be downloaded now?
      rc=0
      bash "$fetch" "${apt_opts[@]}" --above "$ver" --downloads "$work/probe/$p.download" "$p" "$work/probe/$p" \
        </dev/null >/dev/null 2>"$work/probe-$p.log" || rc=$?
      tried=1
      case $rc in
        3) older+="$p $ver $top"$'\n'
           reasons+="$(why_not "$top" "$work/probe-$p.log")"$'\n' ;;
        0) log "$prefix holds $p $ver, and a newer version can be downloaded now"
           continue 2 ;;
        *) cat "$work/probe-$p.log" >&2
           echo "windows: stopped: no verified source of $p (the reason is above); nothing was built" >&2
           exit 1 ;;
      esac
    done <<<"$built"
    [ "$tried" -eq 1 ] || continue
    while read -r p ver top && read -r why <&3; do
      say_older "$p" "$ver" "$top" "$why"
    done <<<"${older%$'\n'}" 3<<<"${reasons%$'\n'}"
    rm -rf "$work"
    reuse "$prefix" "these older sources, as no newer one can be downloaded now"
    return
  done

  # What can be fetched now decides the prefix.
  if [ -e "$candidate" ]; then
    log "fetching the sources, each verified"
  else
    log "no prefix of the newest sources apt knows yet: fetching the sources, each verified"
  fi
  rm -rf "$work"
  mkdir -p "$work/src"
  : >"$work/SOURCES"
  for p in "$@"; do
    rc=0
    bash "$fetch" "${apt_opts[@]}" --downloads "$work/download/$p" --record "$work/record-$p" \
      "$p" "$work/src/$p" </dev/null >>"$work/SOURCES" 2>"$work/fetch-$p.log" || rc=$?
    cat "$work/fetch-$p.log" >&2
    if [ "$rc" -ne 0 ]; then
      echo "windows: stopped: no verified source of $p (the reason is above); nothing was built" >&2
      exit 1
    fi
    chosen=$(cat "$work/record-$p")
    fetched+="$p $chosen"$'\n'
    top=$(awk -v p="$p" '$1 == p { print $2 }' <<<"$newest")
    if [ "${chosen%% *}" != "$top" ]; then say_older "$p" "${chosen%% *}" "$top" "$(why_not "$top" "$work/fetch-$p.log")"; fi
  done
  fetched=${fetched%$'\n'}
  prefix="$cache/prefix-$(key_of "$build_text" "$fetched")"
  # (The newest sources' prefix, when they were fetched, cannot be reused: see above. A prefix of older
  # ones can, when the newer version that seemed downloadable above was not after all.)
  if [ "$prefix" != "$candidate" ] && try_reuse "$prefix" "$build_text" "$fetched" "these same sources"; then
    rm -rf "$work"
    return
  fi
  printf '%s\n' "$build_text" >"$work/BUILD"
  printf '%s\n' "$fetched" >"$work/RECORD"
  log "building into $prefix"
  echo "build $prefix"
}

seal() {
  [ $# -eq 2 ] || { echo "usage: windows-prefix.sh seal PREFIX WORK" >&2; exit 2; }
  local prefix=$1 work=$2
  { versions_head "$(cat "$work/BUILD")" "$(cat "$work/RECORD")"
    echo "--- built from these Debian source files (sha256, each verified against its .dsc)"
    cat "$work/SOURCES"; } >"$prefix/VERSIONS"
  # The manifest, written last: a prefix without one is incomplete and is built again.
  prefix_files "$prefix" | (cd "$prefix" && xargs -r -d '\n' sha256sum) >"$work/MANIFEST.sha256"
  mv "$work/MANIFEST.sha256" "$prefix/MANIFEST.sha256"
}

apt_opts=()
while [ "${1:-}" = "-o" ]; do
  apt_opts+=(-o "$2")
  shift 2
done
case "${1:-}" in
  choose) shift; choose "$@" ;;
  seal) shift; seal "$@" ;;
  private) shift; refuse_unless_private "$@" ;;
  *) echo "usage: windows-prefix.sh [-o APT_OPTION]... choose|seal|private ..." >&2; exit 2 ;;
esac
