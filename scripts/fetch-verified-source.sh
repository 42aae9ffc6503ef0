#!/usr/bin/env bash
# Fetches one Debian source package through apt and unpacks it (Debian's patches applied), using
# only files that were verified:
#   1. `apt-get source --download-only` succeeds whole: apt checked the .dsc and every file against
#      the hashes of the Sources index (which, for the Debian archive, its signed Release vouches for);
#   2. the .dsc has the sha256 that the Sources index gives it (`apt-cache showsrc`);
#   3. the files the .dsc names, and only those, are copied out of apt's folder and each has the
#      sha256 that the .dsc's Checksums-Sha256 gives (sha256sum -c);
#   4. dpkg-source unpacks those copies, and checks them once more.
# Every version is downloaded into an empty folder of its own: nothing left from an earlier attempt
# (a *.FAILED file apt refused, a stray tarball) is ever used. The versions apt knows are tried from
# the highest down. A version whose files cannot all be downloaded gives way to the next one; a hash
# that does not match stops everything, so no older version takes the place of a tampered one.
#
# Usage: fetch-verified-source.sh [-o APT_OPTION]... [--downloads DIR] [--record FILE] [--above VERSION] PKG DEST
#        fetch-verified-source.sh [-o APT_OPTION]... --newest PKG
#   PKG          a source package name
#   DEST         the folder to unpack into; it must not exist yet
#   -o           passed on to apt-get and apt-cache (a private apt configuration, as in the tests)
#   --downloads  where the downloads go (default: DEST.download)
#   --record     FILE gets one line for the version unpacked: "VERSION SHA256 DSC" (the sha256 of its
#                .dsc, and the .dsc's name)
#   --above      only the versions higher than VERSION are tried; exit status 3 when none of them can
#                be downloaded whole (so VERSION, or an older one, is what a fetch gives now)
#   --newest     prints that line for the highest version apt knows, from the Sources index alone:
#                nothing is downloaded ("-" for the sha256 when the index gives no single one)
# On success: DEST holds the source, and stdout has a "sha256  file" line for the .dsc and for each
# file it names. On failure: the reason on stderr, exit status 1, and no DEST.
set -euo pipefail
# apt's messages are read below (a hash mismatch stops everything): untranslated.
export LC_ALL=C

apt_opts=()
downloads=""
record=""
above=""
newest=0
while [ $# -gt 0 ]; do
  case "$1" in
    -o) apt_opts+=(-o "$2"); shift 2 ;;
    --downloads) downloads=$2; shift 2 ;;
    --record) record=$2; shift 2 ;;
    --above) above=$2; shift 2 ;;
    --newest) newest=1; shift ;;
    -*) echo "fetch-verified-source: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne $((2 - newest)) ]; then
  echo "usage: fetch-verified-source.sh [-o APT_OPTION]... [--downloads DIR] [--record FILE] [--above VERSION] PKG DEST" >&2
  echo "       fetch-verified-source.sh [-o APT_OPTION]... --newest PKG" >&2
  exit 2
fi
pkg=$1
dest=${2:-}

fail() {
  echo "fetch-verified-source: $pkg: $*" >&2
  exit 1
}

# The versions of the source package that apt knows, highest first.
versions_descending() {
  local all=() v i j t
  for v in $(apt-cache "${apt_opts[@]}" showsrc --only-source "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -u); do
    all+=("$v")
  done
  for ((i = 0; i < ${#all[@]}; i++)); do
    for ((j = i + 1; j < ${#all[@]}; j++)); do
      if dpkg --compare-versions "${all[j]}" gt "${all[i]}"; then t=${all[i]}; all[i]=${all[j]}; all[j]=$t; fi
    done
  done
  printf '%s\n' "${all[@]}"
}

# The sha256 values that the Sources index gives for file $2 of version $1, one a line.
index_sha256() {
  apt-cache "${apt_opts[@]}" showsrc --only-source "$pkg" | awk -v P="$pkg" -v V="$1" -v F="$2" '
    BEGIN { RS = ""; FS = "\n" }
    {
      p = ""; v = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Package: /) p = substr($i, 10)
        if ($i ~ /^Version: /) v = substr($i, 10)
      }
      if (p != P || v != V) next
      inside = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Checksums-Sha256:/) { inside = 1; continue }
        if (inside && $i ~ /^ /) { split($i, a, " "); if (a[3] == F) print a[1]; continue }
        inside = 0
      }
    }'
}

# "sha256  name" for every file the .dsc $1 names (from its signed part, Checksums-Sha256). Fails on
# a name that is not a plain file name.
dsc_sha256() {
  awk '
    /^-----BEGIN PGP SIGNED MESSAGE-----/ { armor = 1; next }
    armor && /^$/ { armor = 0; next }
    armor { next }
    /^-----BEGIN PGP SIGNATURE-----/ { exit }
    /^Checksums-Sha256:/ { inside = 1; next }
    inside && /^ / {
      if ($1 !~ /^[0-9a-f]+$/ || length($1) != 64 || $3 !~ /^[A-Za-z0-9][A-Za-z0-9.+~_-]*$/) { bad = 1; exit }
      print $1 "  " $3; next
    }
    { inside = 0 }
    END { if (bad) exit 1 }' "$1"
}

versions=$(versions_descending)
[ -n "$versions" ] || fail "apt knows no source package of that name (is there a deb-src entry, and has apt-get update run?)"

if [ "$newest" -eq 1 ]; then
  ver=$(head -n1 <<<"$versions")
  dsc="${pkg}_${ver#*:}.dsc"
  sums=$(index_sha256 "$ver" "$dsc" | sort -u)
  [ -n "$sums" ] && [ "$(wc -l <<<"$sums")" -eq 1 ] || sums=-
  echo "$ver $sums $dsc"
  exit 0
fi

if [ -n "$above" ]; then
  higher=""
  for ver in $versions; do
    if dpkg --compare-versions "$ver" gt "$above"; then higher+="$ver"$'\n'; fi
  done
  versions=$higher
  if [ -z "$versions" ]; then
    echo "fetch-verified-source: $pkg: apt knows no version above $above" >&2
    exit 3
  fi
fi

[ ! -e "$dest" ] || fail "$dest exists already; it must not"
downloads=${downloads:-$dest.download}
mkdir -p "$downloads"
downloads=$(cd "$downloads" && pwd)

last_log=""
for ver in $versions; do
  # ${ver#*:}: the file names carry the version without its epoch.
  dsc="${pkg}_${ver#*:}.dsc"
  attempt="$downloads/$ver"
  rm -rf "$attempt"
  mkdir -p "$attempt/apt" "$attempt/verified"
  last_log="$attempt/apt.log"
  if ! (cd "$attempt/apt" && apt-get "${apt_opts[@]}" source --only-source --download-only -qq "$pkg=$ver") >"$last_log" 2>&1; then
    if grep -qiE 'hash sum mismatch|hashes of expected file|size mismatch' "$last_log"; then
      grep -E '^(E|W):|mismatch|expected|received|SHA256' "$last_log" | head -n 12 >&2 || true
      fail "apt refused a file of version $ver: its hash is not the one the Sources index gives. Stopping; nothing of it is used (apt's output: $last_log)"
    fi
    echo "fetch-verified-source: $pkg $ver cannot be downloaded whole; trying the next version ($(grep -m1 '^E:' "$last_log" || tail -n1 "$last_log"))" >&2
    continue
  fi

  # 2. The .dsc apt fetched is the one the index names.
  [ -f "$attempt/apt/$dsc" ] || fail "apt reported success but left no $dsc"
  cp -L "$attempt/apt/$dsc" "$attempt/verified/$dsc"
  have=$(sha256sum "$attempt/verified/$dsc" | cut -c1-64)
  in_index=$(index_sha256 "$ver" "$dsc")
  grep -qxF "$have" <<<"$in_index" ||
    fail "$dsc has sha256 $have, which the Sources index does not give it. Stopping; nothing of it is used"

  # 3. Only the files the .dsc names, each with the hash the .dsc gives.
  sums=$(dsc_sha256 "$attempt/verified/$dsc") || fail "$dsc names a file that is not a plain file name"
  [ -n "$sums" ] || fail "$dsc has no Checksums-Sha256; it cannot be verified"
  printf '%s\n' "$sums" >"$attempt/verified.sha256"
  while read -r _ name; do
    [ -f "$attempt/apt/$name" ] || fail "apt reported success but left no $name, which $dsc names"
    cp -L "$attempt/apt/$name" "$attempt/verified/$name"
  done <"$attempt/verified.sha256"
  if ! bad=$(cd "$attempt/verified" && sha256sum --check --strict --quiet ../verified.sha256 2>&1); then
    printf '%s\n' "$bad" >&2
    fail "a file of version $ver does not have the sha256 that $dsc gives. Stopping; nothing of it is used"
  fi

  # 4. Unpacked from the verified copies.
  if ! dpkg-source -x --require-strong-checksums "$attempt/verified/$dsc" "$dest" >"$attempt/unpack.log" 2>&1; then
    rm -rf "$dest"
    tail -n 20 "$attempt/unpack.log" >&2
    fail "dpkg-source could not unpack $dsc"
  fi
  echo "fetch-verified-source: $pkg $ver: verified $dsc and the $(wc -l <"$attempt/verified.sha256") files it names" >&2
  if [ -n "$record" ]; then echo "$ver $(sha256sum "$attempt/verified/$dsc" | cut -c1-64) $dsc" >"$record"; fi
  sha256sum "$attempt/verified/$dsc" | sed "s|  .*|  $dsc|"
  cat "$attempt/verified.sha256"
  exit 0
done

[ -z "$last_log" ] || tail -n 5 "$last_log" >&2
if [ -n "$above" ]; then
  echo "fetch-verified-source: $pkg: no version above $above can be downloaded whole (tried: $(echo $versions))" >&2
  exit 3
fi
fail "no version could be downloaded whole (tried: $(echo $versions))"
