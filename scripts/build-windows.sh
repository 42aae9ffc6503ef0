#!/usr/bin/env bash
# Builds the Windows program on Debian 12 and packs it: dist/shopmirror-windows-x64.zip.
#
# 1. Installs what is missing (scripts/install-deps.sh: mingw-w64 with posix threads, meson, the
#    publicsuffix data, Wine for the tests, ...) and a deb-src entry for the Debian archive, so that
#    `apt-get source --download-only` works.
# 2. Cross-builds zlib, OpenSSL, nghttp2, curl, libyaml, libpsl, {fmt} and GoogleTest from their
#    Debian source packages, static, into a prefix outside the clone, each source verified by
#    scripts/fetch-verified-source.sh (any failure stops the script). scripts/windows-prefix.sh
#    chooses the prefix: it is named by the sources it is built from (version and .dsc sha256 of
#    each), the toolchain and the hashes of this script and the fetch script. The prefix of the newest
#    versions apt knows is reused without downloading anything; else a prefix of older versions is
#    reused when none of the versions above them can be downloaded now; else the sources are fetched
#    and built. An older version than the newest (its newest could not be downloaded whole) is named
#    with the reason, and a later build that can download the newest builds it. The prefix holds
#    VERSIONS (its sources, and the sha256 of every source file) and MANIFEST.sha256 (the sha256 of its
#    own files, written last); it is reused only when its VERSIONS names its sources and this build,
#    `sha256sum -c` of the manifest passes and no file was added. Then only the program is rebuilt.
#    Cache folder: $SHOPMIRROR_WIN_CACHE, else /var/cache/shopmirror-win as root, else
#    ~/.cache/shopmirror-win; a cache folder or prefix that another user owns, or that group or others
#    can write to, is refused.
# 3. Builds shopmirror.exe (build-windows/, toolchain cmake/mingw-w64.cmake), statically linked:
#    it must import Windows' own DLLs only.
# 4. Packs the zip: shopmirror.exe, a sample config.txt and 使用说明.txt (packaging/windows/).
#
# Usage: bash scripts/build-windows.sh [--no-tests]   (--no-tests: the program alone, no unit tests)
set -euo pipefail
umask 022  # nothing this script makes is writable by group or others
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64.cmake"
build="$root/build-windows"
with_tests=ON
[ "${1:-}" = "--no-tests" ] && with_tests=OFF

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

log() { echo "== windows: $*"; }
script_started=$SECONDS

# --- 1. packages and source entries ---------------------------------------------------------------
# Every package comes from scripts/install-deps.sh, before anything is configured.
bash "$root/scripts/install-deps.sh"
src_list=/etc/apt/sources.list.d/shopmirror-deb-src.sources
if [ ! -f "$src_list" ] && ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  log "adding a deb-src entry for the Debian archive ($src_list)"
  $SUDO tee "$src_list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -qq
fi
# An apt-get update done long ago may not list the sources yet.
if ! apt-cache showsrc zlib 2>/dev/null | grep -q '^Version:'; then
  $SUDO apt-get update -qq
fi

# --- 2. the library prefix ---------------------------------------------------------------------------
sources=(zlib openssl nghttp2 curl libyaml libpsl fmtlib googletest)
fetch="$root/scripts/fetch-verified-source.sh"
prefixes="$root/scripts/windows-prefix.sh"

# What the libraries are built with, besides their sources (which windows-prefix.sh adds).
key_text="publicsuffix=$(dpkg-query -W -f='${Version}' publicsuffix)"$'\n'
key_text+="gcc=$($triplet-gcc-posix -dumpfullversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"$'\n'
key_text+="mingw-w64=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"$'\n'
# The script's own hash: the part of it that builds the libraries (everything before part 3).
key_text+="script=$(sed '/^# --- 3\. the program/,$d' "$root/scripts/build-windows.sh" | sha256sum | cut -c1-64)"$'\n'
key_text+="fetch=$(sha256sum "$fetch" | cut -c1-64)"$'\n'
key_text+="toolchain=$(sha256sum "$toolchain" | cut -c1-64)"

if [ -n "${SHOPMIRROR_WIN_CACHE:-}" ]; then
  cache=$SHOPMIRROR_WIN_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/shopmirror-win
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/shopmirror-win
fi
mkdir -p -m 755 "$cache"
bash "$prefixes" private "cache folder" "$cache" -maxdepth 0
work="$cache/work"

# One build of the prefix at a time.
exec 9>"$cache/lock"
flock 9
# "reuse PREFIX" or "build PREFIX" (with the verified sources in $work/src); the reason on stderr.
decision=$(bash "$prefixes" choose "$cache" <(printf '%s\n' "$key_text") "$work" "${sources[@]}")
case "$decision" in
  "reuse $cache/prefix-"* | "build $cache/prefix-"*) ;;
  *) echo "windows: no library prefix was chosen (\"$decision\")" >&2; exit 1 ;;
esac
prefix=${decision#* }
key=${prefix##*/prefix-}
export SHOPMIRROR_WINDOWS_PREFIX="$prefix"

# Runs a build step with its output in a log; on failure shows the end of the log.
step() {
  local name=$1; shift
  local started=$SECONDS
  # In the background, so that `set -e` holds inside the step (it would not within an `if`).
  ( "$@" ) >"$work/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 60 "$work/$name.log"
    echo "windows: building $name failed (full log: $work/$name.log)" >&2
    exit 1
  fi
  log "$name built in $((SECONDS - started)) s"
}

cmake_lib() {  # source dir, build dir, options...
  local s=$1 b=$2; shift 2
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSHOPMIRROR_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
}

build_zlib() {
  cd "$work/src/zlib"
  CHOST=$triplet CC=$triplet-gcc-posix AR=$triplet-ar RANLIB=$triplet-ranlib \
    ./configure --static --prefix="$prefix" --libdir="$prefix/lib"
  make -j "$jobs" libz.a
  make install
}

build_openssl() {
  cd "$work/src/openssl"
  ./Configure mingw64 --cross-compile-prefix=$triplet- CC=gcc-posix no-shared no-tests \
    --prefix="$prefix" --libdir=lib
  # The folders compiled into the library are Windows ones that only an administrator can write to
  # (as OpenSSL's own Windows builds have them), never this machine's prefix: Configure would take
  # "C:/..." for a relative path and put the prefix in front of it.
  local win='C:/Program Files/OpenSSL'
  make -j "$jobs" build_libs OPENSSLDIR='C:/Program Files/Common Files/SSL' \
    ENGINESDIR="$win/lib/engines-3" MODULESDIR="$win/lib/ossl-modules"
  make install_dev
}

build_nghttp2() {
  cmake_lib "$work/src/nghttp2" "$work/build/nghttp2" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DHAVE_CLOCK_GETTIME=0
  # (Debian's fix for CVE-2023-44487 uses clock_gettime when it exists and falls back to a function
  # that is only there without GetTickCount64; mingw-w64 has both. Windows' GetTickCount64 it is.)
}

build_curl() {
  # HTTP only, OpenSSL for TLS (as on Linux), no certificate paths of this machine baked in: without
  # a CA bundle setting the program uses the Windows certificate store (CURLSSLOPT_NATIVE_CA).
  cmake_lib "$work/src/curl" "$work/build/curl" -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DOPENSSL_USE_STATIC_LIBS=ON \
    -DOPENSSL_ROOT_DIR="$prefix" -DZLIB_ROOT="$prefix" -DNGHTTP2_INCLUDE_DIR="$prefix/include" \
    -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB"
}

build_libyaml() {
  # libyaml.a and yaml.h, by libyaml's CMake build (the yaml-0.1.pc below gives YAML_DECLARE_STATIC,
  # which a static libyaml wants).
  cmake_lib "$work/src/libyaml" "$work/build/libyaml" -DINSTALL_LIB_DIR=lib -DINSTALL_INCLUDE_DIR=include \
    -DINSTALL_CMAKE_DIR=lib/cmake/yaml
}

build_libpsl() {
  cat >"$work/build/meson-cross.txt" <<EOF
[binaries]
c = '$triplet-gcc-posix'
ar = '$triplet-ar'
strip = '$triplet-strip'
windres = '$triplet-windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  # The built-in suffix list is made from the publicsuffix package's data file; no IDNA library.
  meson setup "$work/build/libpsl" "$work/src/libpsl" --cross-file "$work/build/meson-cross.txt" \
    --prefix="$prefix" --libdir=lib --default-library=static --buildtype=release \
    -Druntime=no -Dbuiltin=true -Dpsl_file=/usr/share/publicsuffix/public_suffix_list.dat -Ddocs=false
  ninja -C "$work/build/libpsl" -j "$jobs" src/libpsl.a
  install -D -m 644 "$work/build/libpsl/src/libpsl.a" "$prefix/lib/libpsl.a"
  install -D -m 644 "$work/build/libpsl/include/libpsl.h" "$prefix/include/libpsl.h"
}

build_fmt() {
  # Header-only: the program is built with FMT_HEADER_ONLY (see the fmt-config.cmake below).
  mkdir -p "$prefix/include"
  cp -r "$work/src/fmtlib/include/fmt" "$prefix/include/fmt"
  mkdir -p "$prefix/lib/cmake/fmt"
  cat >"$prefix/lib/cmake/fmt/fmt-config.cmake" <<'EOF'
# {fmt}, header-only (written by scripts/build-windows.sh).
if(NOT TARGET fmt::fmt)
  get_filename_component(_fmt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_fmt_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1")
  add_library(fmt::fmt-header-only ALIAS fmt::fmt)
endif()
set(fmt_FOUND TRUE)
EOF
}

build_googletest() {
  cmake_lib "$work/src/googletest" "$work/build/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_force_shared_crt=OFF
}

# pkg-config files written by hand: curl's own libcurl.pc lacks -DCURL_STATICLIB and lists libraries
# that clash with -static; libpsl needs -DPSL_STATIC, libyaml -DYAML_DECLARE_STATIC (its CMake build
# writes no .pc). pkg-config is pointed at this folder only.
write_pkgconfig() {
  mkdir -p "$prefix/lib/pkgconfig"
  local winlibs="-lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32 -liphlpapi"
  cat >"$prefix/lib/pkgconfig/libcurl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libcurl
Description: libcurl, static, for Windows (HTTP only; OpenSSL, nghttp2, zlib)
Version: $(sed -n 's/^#define LIBCURL_VERSION "\(.*\)"/\1/p' "$prefix/include/curl/curlver.h")
Cflags: -I\${includedir} -DCURL_STATICLIB
Libs: -L\${libdir} -lcurl -lnghttp2 -lssl -lcrypto -lz $winlibs
EOF
  cat >"$prefix/lib/pkgconfig/libpsl.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libpsl
Description: libpsl, static, built-in suffix list, for Windows
Version: $(sed -n "s/^#define PSL_VERSION \"\\(.*\\)\"/\\1/p" "$prefix/include/libpsl.h")
Cflags: -I\${includedir} -DPSL_STATIC
Libs: -L\${libdir} -lpsl -lws2_32
EOF
  cat >"$prefix/lib/pkgconfig/yaml-0.1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: LibYAML
Description: libyaml, static, for Windows
Version: $(sed -n 's/^#define YAML_VERSION_STRING "\(.*\)"/\1/p' "$work/build/libyaml/include/config.h")
Cflags: -I\${includedir} -DYAML_DECLARE_STATIC
Libs: -L\${libdir} -lyaml
EOF
}

if [ "${decision%% *}" = build ]; then
  started=$SECONDS
  rm -rf "$prefix"
  mkdir -p "$work/build" "$prefix"
  step zlib build_zlib
  step nghttp2 build_nghttp2
  step libyaml build_libyaml
  step libpsl build_libpsl
  step fmt build_fmt
  step googletest build_googletest
  step openssl build_openssl
  step curl build_curl
  write_pkgconfig
  bash "$prefixes" seal "$prefix" "$work"
  rm -rf "$work"
  log "libraries built in $((SECONDS - started)) s"
fi
# Another clone of another version may be using its own prefix right now: only prefixes unused for
# 30 days go (every use touches the prefix's folder).
touch "$prefix"
find "$cache" -mindepth 1 -maxdepth 1 \( -name 'prefix-*' -o -name 'work-*' \) ! -name "*-$key" -mtime +30 \
  -exec rm -rf {} + 2>/dev/null || true
exec 9>&-

# --- 3. the program ------------------------------------------------------------------------------------
started=$SECONDS
# CMake keeps the first toolchain file and prefix of a build folder: start afresh when they differ.
if [ -f "$build/CMakeCache.txt" ] &&
   ! { grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$build/CMakeCache.txt" &&
       grep -qxF "SHOPMIRROR_WINDOWS_PREFIX:PATH=$prefix" "$build/CMakeCache.txt"; }; then
  rm -rf "$build"
fi
# tl::expected is one header, the same for both systems: the files of Debian's libexpected-dev
# (installed by install-deps.sh from the signed archive; `dpkg --verify` finds none changed since),
# copied into a folder of their own, since the cross build looks into the Windows prefix only. (Here,
# after the libraries, so that the library prefix and its key do not depend on it.)
expected="$build/tl-expected"
changed=$(dpkg --verify libexpected-dev 2>&1) && [ -z "$changed" ] ||
  { echo "windows: the files of libexpected-dev are not as its package installed them: $changed" >&2; exit 1; }
rm -rf "$expected"
mkdir -p "$expected/include/tl" "$expected/share/cmake/tl-expected"
cp -p /usr/include/tl/expected.hpp "$expected/include/tl/"
cp -p /usr/share/cmake/tl-expected/*.cmake "$expected/share/cmake/tl-expected/"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DSHOPMIRROR_WINDOWS_PREFIX:PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DSHOPMIRROR_TESTS=$with_tests \
  -Dtl-expected_DIR:PATH="$expected/share/cmake/tl-expected" >/dev/null
cmake --build "$build" -j "$jobs"
exe="$build/shopmirror.exe"

# Static: nothing but Windows' own DLLs may be imported.
system_dlls='^(kernel32|user32|advapi32|shell32|ws2_32|crypt32|bcrypt|msvcrt|iphlpapi|secur32|normaliz|wldap32|gdi32|ole32|oleaut32|ntdll|userenv|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$($triplet-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls" || true)
if [ -n "$bad" ]; then
  echo "windows: shopmirror.exe imports DLLs that Windows does not have: $bad" >&2
  exit 1
fi
log "shopmirror.exe built in $((SECONDS - started)) s; imports: $($triplet-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"

# --- 4. the zip ------------------------------------------------------------------------------------------
mkdir -p "$root/dist"
# The guide names the version, from the one file that holds it.
version=$(head -n1 "$root/VERSION")
python3 - "$exe" "$root/packaging/windows" "$root/dist/shopmirror-windows-x64.zip" "$version" <<'EOF'
import sys, zipfile, pathlib
exe, samples, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
version = sys.argv[4]
def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")
files = [
    ("shopmirror.exe", exe.read_bytes()),
    # config.txt stays plain UTF-8 (the program reads it); CRLF for Notepad.
    ("config.txt", crlf((samples / "config.txt").read_text(encoding="utf-8")).encode("utf-8")),
    # The guide: UTF-8 with a byte order mark, so that every Notepad shows it.
    ("使用说明.txt", b"\xef\xbb\xbf" + crlf((samples / "使用说明.txt").read_text(encoding="utf-8").replace("@VERSION@", version)).encode("utf-8")),
]
tmp = out.with_suffix(".tmp")
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in files:
        info = zipfile.ZipInfo("shopmirror/" + name, date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        z.writestr(info, data)   # non-ASCII names get the UTF-8 flag
tmp.replace(out)
EOF
log "dist/shopmirror-windows-x64.zip, version $version ($(du -k "$root/dist/shopmirror-windows-x64.zip" | cut -f1) KB)"
log "done in $((SECONDS - script_started)) s"
