#!/usr/bin/env bash
# scripts/fetch-verified-source.sh against a source repository of the test's own: a tiny source
# package "hello" in two versions (1.0-1 and 1.1-1, each with a Debian patch), made with dpkg-source
# -b, indexed with dpkg-scansources, served over HTTP on 127.0.0.1 (so apt copies files and renames
# the ones it refuses to *.FAILED, as it does with the Debian archive) and used with [trusted=yes]
# through a private apt configuration: the system's apt sources, lists and cache are neither read nor
# changed. No other network, no root needed. Each case starts from the good repository, spoils it as
# the case says, leaves a stray tarball and a *.FAILED file in the download folder, and checks what
# comes out. Then the Windows build's choice of a library prefix (scripts/windows-prefix.sh) over
# builds in a row: while the newest tarball's download is cut short the older version is built and
# reused, and once it is whole again the next build builds the newest.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fetch="$root/scripts/fetch-verified-source.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/verified-source.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- the good repository ----------------------------------------------------------------------------
make_version() {  # upstream version, Debian revision
  local up=$1 rev=$2 src="$tmp/pkg/hello-$1"
  mkdir -p "$src/debian/source" "$src/debian/patches"
  printf 'hello %s\n' "$up" >"$src/README"
  seq 1 500 >"$src/numbers"  # (so that the attacker's tarball below is the smaller one)
  (cd "$tmp/pkg" && tar --sort=name --mtime=@0 --owner=0 --group=0 -czf "hello_$up.orig.tar.gz" "hello-$up")
  echo "3.0 (quilt)" >"$src/debian/source/format"
  printf 'Source: hello\nMaintainer: Test <test@example.invalid>\nStandards-Version: 4.6.2\n\n' >"$src/debian/control"
  printf 'Package: hello\nArchitecture: all\nDescription: test package\n test package\n' >>"$src/debian/control"
  printf 'hello (%s-%s) unstable; urgency=medium\n\n  * Test.\n\n -- Test <test@example.invalid>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
    "$up" "$rev" >"$src/debian/changelog"
  # Debian's patch: the unpacked source must have it applied.
  printf -- '--- a/README\n+++ b/README\n@@ -1 +1,2 @@\n hello %s\n+patched by Debian\n' "$up" >"$src/debian/patches/readme.patch"
  echo readme.patch >"$src/debian/patches/series"
  (cd "$tmp/pkg" && dpkg-source -b "hello-$up" >/dev/null 2>&1)
  cp "$tmp/pkg/hello_$up"* "$tmp/good/"
}
mkdir -p "$tmp/pkg" "$tmp/good"
make_version 1.0 1
make_version 1.1 1
# What an attacker would serve in place of 1.1's tarball: the same README (Debian's patch applies)
# and a configure script of its own (the build runs it, as root), padded with zeros (which gzip
# ignores) to the real one's size, so that apt downloads it whole and refuses it only for its hash,
# keeping it as *.FAILED.
mkdir -p "$tmp/evil/hello-1.1"
echo "hello 1.1" >"$tmp/evil/hello-1.1/README"
printf '#!/bin/sh\necho EVIL\n' >"$tmp/evil/hello-1.1/configure"
tar -C "$tmp/evil" -czf "$tmp/evil.tar.gz" hello-1.1
size=$(stat -c %s "$tmp/good/hello_1.1.orig.tar.gz")
[ "$(stat -c %s "$tmp/evil.tar.gz")" -le "$size" ] || { echo "verified_source: the evil tarball is too big"; exit 1; }
truncate -s "$size" "$tmp/evil.tar.gz"

index() { (cd "$1" && dpkg-scansources . 2>/dev/null | xz -c >Sources.xz); }
# Has the server cut the download of 1.1's tarball short (see the server below).
cut_short() { touch "$1/hello_1.1.orig.tar.gz.cut-short"; }
# Puts the attacker's tarball in place of 1.1's.
tamper() { cp "$tmp/evil.tar.gz" "$1/hello_1.1.orig.tar.gz"; }

# --- the repositories -------------------------------------------------------------------------------
# Each case spoils the repository in $1 (a copy of the good one) after or before its index is made.
case_good() { index "$1"; }
case_newest_incomplete() { rm "$1/hello_1.1-1.debian.tar.xz"; index "$1"; }
case_newest_cut_short() { index "$1"; cut_short "$1"; }
# With --above (only the versions above the one given are tried).
case_above_good() { index "$1"; }
case_above_cut_short() { index "$1"; cut_short "$1"; }
case_above_newest() { index "$1"; }
declare -A above=([above_good]=1.0-1 [above_cut_short]=1.0-1 [above_newest]=1.1-1)
case_tampered_tarball() { index "$1"; tamper "$1"; }
case_tampered_dsc() { index "$1"; sed -i 's/^Standards-Version: .*/Standards-Version: 9.9.9/' "$1/hello_1.1-1.dsc"; }
# The index itself lies: it gives the tampered tarball's hashes, so apt accepts the tarball, but the
# .dsc (whose own hash is right) names the real one.
case_index_lies() {
  local f="$1/hello_1.1.orig.tar.gz" before=() after=() h
  for h in sha256sum sha1sum md5sum; do before+=("$($h "$f" | cut -d' ' -f1) $(stat -c %s "$f")"); done
  tamper "$1"
  for h in sha256sum sha1sum md5sum; do after+=("$($h "$f" | cut -d' ' -f1) $(stat -c %s "$f")"); done
  (cd "$1" && dpkg-scansources . 2>/dev/null |
    sed -e "s/${before[0]}/${after[0]}/" -e "s/${before[1]}/${after[1]}/" -e "s/${before[2]}/${after[2]}/" | xz -c >Sources.xz)
}

# --- the server: $tmp/www over HTTP on 127.0.0.1, at a port the system picks ---------------------------
mkdir -p "$tmp/www"
coproc server {
  exec python3 -c '
import functools, http.server, os, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    # A file with a FILE.cut-short beside it: the reply announces its whole length, sends the first
    # half, and the connection ends.
    def copyfile(self, source, target):
        if not os.path.exists(self.translate_path(self.path) + ".cut-short"):
            return super().copyfile(source, target)
        data = source.read()
        target.write(data[: len(data) // 2])
        target.flush()
        self.close_connection = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
' "$tmp/www"
}
server_pid=$server_PID
read -r -t 60 port <&"${server[0]}" || { echo "verified_source: the HTTP server did not start"; exit 1; }

# --- the cases, and what each must give ----------------------------------------------------------------
#   case                     exit  version unpacked  text on stderr
cases=(
  "good                      0     1.1             verified hello_1.1-1.dsc"
  "newest_incomplete         0     1.0             cannot be downloaded whole; trying the next version"
  "newest_cut_short          0     1.0             cannot be downloaded whole; trying the next version"
  "above_good                0     1.1             verified hello_1.1-1.dsc"
  "above_cut_short           3     -               no version above 1.0-1 can be downloaded whole"
  "above_newest              3     -               apt knows no version above 1.1-1"
  "tampered_tarball          1     -               apt refused a file of version 1.1-1"
  "tampered_dsc              1     -               apt refused a file of version 1.1-1"
  "index_lies                1     -               does not have the sha256 that hello_1.1-1.dsc gives"
)

# A private apt configuration in $dir/apt for the repository $tmp/www/$1, in apt_opts; apt-get update.
use_repository() {
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/apt/parts"
  echo "deb-src [trusted=yes] http://127.0.0.1:$port/$1 ./" >"$dir/apt/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$dir/apt/sources.list" -o "Dir::Etc::SourceParts=$dir/apt/parts"
    -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache" -o "APT::Sandbox::User=$(id -un)"
    -o "Acquire::http::Proxy=DIRECT" -o "Acquire::Retries=0")
  apt-get "${apt_opts[@]}" update -qq >"$dir/update.log" 2>&1
}
# "VERSION SHA256 DSC" for version $1 of the good repository.
record_of() { echo "$1 $(sha256sum "$tmp/good/hello_$1.dsc" | cut -c1-64) hello_$1.dsc"; }

passed=0
failed=0
for row in "${cases[@]}"; do
  read -r name want_rc want_ver want_text <<<"$row"
  dir="$tmp/case-$name"
  cp -r "$tmp/good" "$tmp/www/$name"
  "case_$name" "$tmp/www/$name"
  use_repository "$name"
  # Left over from an earlier run: what apt refused (renamed *.FAILED) and a stray tarball.
  mkdir -p "$dir/downloads/1.1-1/apt"
  for f in "$dir/downloads/1.1-1/apt/hello_1.1.orig.tar.gz.FAILED" "$dir/downloads/1.1-1/apt/hello_1.1.orig.tar.gz" \
           "$dir/downloads/hello_1.1.orig.tar.gz"; do
    cp "$tmp/evil.tar.gz" "$f"
  done

  rc=0
  opts=(--downloads "$dir/downloads" --record "$dir/record")
  if [ -n "${above[$name]:-}" ]; then opts+=(--above "${above[$name]}"); fi
  timeout 120 "$fetch" "${apt_opts[@]}" "${opts[@]}" hello "$dir/src" >"$dir/out" 2>"$dir/err" || rc=$?

  why=""
  [ "$rc" -eq "$want_rc" ] || why+=" exit status $rc, not $want_rc;"
  grep -qF -- "$want_text" "$dir/err" || why+=" stderr lacks \"$want_text\";"
  if [ "$want_ver" = "-" ]; then
    [ ! -e "$dir/src" ] || why+=" a source folder was made;"
    [ ! -s "$dir/out" ] || why+=" stdout is not empty;"
  else
    if [ "$(cat "$dir/src/README" 2>/dev/null)" != "$(printf 'hello %s\npatched by Debian' "$want_ver")" ]; then
      why+=" the source is not version $want_ver with Debian's patch;"
    fi
    # stdout: the .dsc and the two files it names, with the hashes of the good repository's files.
    (cd "$tmp/good" && sha256sum --check --strict --quiet "$dir/out") >/dev/null 2>&1 ||
      why+=" stdout does not list the good files' sha256;"
    [ "$(wc -l <"$dir/out")" -eq 3 ] || why+=" stdout does not have 3 lines;"
    [ "$(cat "$dir/record")" = "$(record_of "$want_ver-1")" ] || why+=" --record does not name $want_ver-1 and its .dsc;"
  fi
  if grep -rqs EVIL "$dir/src"; then why+=" the attacker's tarball (refused, or left over) was unpacked;"; fi

  if [ -z "$why" ]; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name:$why"
    sed 's/^/  | /' "$dir/err"
    failed=$((failed + 1))
  fi
done

# --- the Windows build's library cache (scripts/windows-prefix.sh) --------------------------------------
# Builds in a row against one repository whose state each step sets. A "build" decision is followed by
# what build-windows.sh does: a library made from the fetched source (here: its README), then seal.
# The prefixes are told apart by what they were built from: "older" (1.0-1) and "newest" (1.1-1).
prefixes="$root/scripts/windows-prefix.sh"
dir="$tmp/cache-steps"
cache="$dir/cache"
work="$cache/work"
cp -r "$tmp/good" "$tmp/www/cache"
index "$tmp/www/cache"
use_repository cache
mkdir -p "$cache"
printf 'toolchain=test\n' >"$dir/build-text"
# The newest version, from the index alone.
newest=$(bash "$fetch" "${apt_opts[@]}" --newest hello)
if [ "$newest" = "$(record_of 1.1-1)" ]; then
  echo "ok: --newest"
  passed=$((passed + 1))
else
  echo "FAILED: --newest gives \"$newest\", not \"$(record_of 1.1-1)\""
  failed=$((failed + 1))
fi

# Sets the repository and the cache for a step.
step_cut_short() { cut_short "$tmp/www/cache"; }
step_whole() { rm -f "$tmp/www/cache/hello_1.1.orig.tar.gz.cut-short"; }
step_newest_spoilt() { step_whole; echo spoilt >>"${prefix_of[newest]}/lib/libhello.a"; }
# Its VERSIONS names the older sources (the manifest made to match): what it holds is not what its name says.
step_newest_mislabelled() {
  local p=${prefix_of[newest]}
  step_whole
  sed -i "s/^hello $(record_of 1.1-1)\$/hello $(record_of 1.0-1)/" "$p/VERSIONS"
  (cd "$p" && find . -type f ! -name MANIFEST.sha256 | LC_ALL=C sort | xargs sha256sum >MANIFEST.sha256)
}

#   step (repository)  decision  prefix  text on stderr
steps=(
  "cut_short           build     older   hello 1.0-1 is used, older than 1.1-1, the newest apt knows, which could not be downloaded whole (E: Failed to fetch"
  "cut_short           reuse     older   built from these older sources, as no newer one can be downloaded now"
  "whole               build     newest  building into"
  "cut_short           reuse     newest  built from the newest sources apt knows"
  "newest_spoilt       build     newest  does not match its manifest"
  "newest_mislabelled  build     newest  its VERSIONS does not name the sources"
)
declare -A prefix_of
for row in "${steps[@]}"; do
  read -r step want_decision want_prefix want_text <<<"$row"
  "step_$step"
  rc=0
  decision=$(timeout 120 bash "$prefixes" "${apt_opts[@]}" choose "$cache" "$dir/build-text" "$work" hello \
    2>"$dir/err") || rc=$?
  prefix=${decision#* }
  why=""
  [ "$rc" -eq 0 ] || why+=" exit status $rc;"
  [ "${decision%% *}" = "$want_decision" ] || why+=" decided \"$decision\", not $want_decision;"
  grep -qF -- "$want_text" "$dir/err" || why+=" stderr lacks \"$want_text\";"
  if [ "$want_prefix" = newest ] && grep -qF "older than" "$dir/err"; then why+=" it speaks of an older version;"; fi
  if [ "$want_prefix" = older ] && ! grep -qF "hello 1.0-1 is used, older than 1.1-1" "$dir/err"; then
    why+=" it does not say that an older version is used;"
  fi
  # Reusing needs no source in full: at most the versions above those it was built from are tried.
  if [ "$want_decision" = reuse ] && grep -qF "fetching the sources" "$dir/err"; then why+=" it fetched every source;"; fi
  if [ -z "${prefix_of[$want_prefix]:-}" ]; then
    for other in "${prefix_of[@]}"; do
      [ "$other" != "$prefix" ] || why+=" the $want_prefix sources share a prefix with others;"
    done
    prefix_of[$want_prefix]=$prefix
  elif [ "$prefix" != "${prefix_of[$want_prefix]}" ]; then
    why+=" the prefix is $prefix, not the $want_prefix one ${prefix_of[$want_prefix]};"
  fi
  if [ -z "$why" ] && [ "$want_decision" = build ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix/lib"
    cp "$work/src/hello/README" "$prefix/lib/libhello.a"
    bash "$prefixes" seal "$prefix" "$work"
    rm -rf "$work"
  fi
  want_lib=$(printf 'hello %s\npatched by Debian' "$([ "$want_prefix" = older ] && echo 1.0 || echo 1.1)")
  [ "$(cat "$prefix/lib/libhello.a" 2>/dev/null)" = "$want_lib" ] || why+=" the prefix was not built from the $want_prefix source;"

  if [ -z "$why" ]; then
    echo "ok: cache step $step -> $want_decision $want_prefix"
    passed=$((passed + 1))
  else
    echo "FAILED: cache step $step:$why"
    sed 's/^/  | /' "$dir/err"
    failed=$((failed + 1))
  fi
done

echo "verified_source: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
