#!/usr/bin/env bash
# Builds the Debian package dist/shopmirror_<version>_amd64.deb with Debian's own tools, from a
# release build of the program (build-deb/), with nothing downloaded:
#   /usr/bin/shopmirror                          the program, stripped, with Debian's hardening flags
#   /usr/lib/systemd/system/shopmirror@.service  one instance per account (packaging/debian/)
#   /usr/lib/sysusers.d/shopmirror.conf          the system user shopmirror
#   /usr/share/man/man1/shopmirror.1.gz          the man page, from packaging/debian/shopmirror.1
#   /usr/share/doc/shopmirror/                   README.md.gz, copyright, changelog.gz, config.txt
# The version is the one of the file VERSION; Depends comes from dpkg-shlibdeps, and for
# systemd-sysusers, the alternatives debhelper's dh_installsysusers names (systemd, or the standalone
# tool of a system without it). The maintainer scripts are packaging/debian/{postinst,prerm,postrm}.
# Usage: bash scripts/build-deb.sh [--no-build]   (--no-build: package build-deb/shopmirror as it is)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
src=$root/packaging/debian
version=$(head -n1 VERSION)
arch=$(dpkg --print-architecture)
out=$root/dist/shopmirror_${version}_${arch}.deb

if [ "${1:-}" != "--no-build" ]; then
  # Debian's build flags with every hardening feature (PIE, relro, bindnow, fortify, stack protector).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS=$(dpkg-buildflags --get CFLAGS) CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHOPMIRROR_TESTS=OFF >/dev/null
  cmake --build build-deb -j "$jobs" --target shopmirror
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/pkg
install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/lib/systemd/system" "$pkg/usr/lib/sysusers.d" \
  "$pkg/usr/share/doc/shopmirror" "$pkg/usr/share/man/man1"
install -m 755 build-deb/shopmirror "$pkg/usr/bin/shopmirror"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/shopmirror"
install -m 644 "$src/shopmirror@.service" "$pkg/usr/lib/systemd/system/shopmirror@.service"
install -m 644 "$src/shopmirror.sysusers" "$pkg/usr/lib/sysusers.d/shopmirror.conf"
install -m 644 "$src/copyright" "$pkg/usr/share/doc/shopmirror/copyright"
install -m 644 "$src/config.txt" "$pkg/usr/share/doc/shopmirror/config.txt"
gzip -9n <"$src/changelog" >"$pkg/usr/share/doc/shopmirror/changelog.gz"
gzip -9n <README.md >"$pkg/usr/share/doc/shopmirror/README.md.gz"
sed "s/@VERSION@/$version/g" "$src/shopmirror.1" | gzip -9n >"$pkg/usr/share/man/man1/shopmirror.1.gz"
chmod 644 "$pkg/usr/share/doc/shopmirror/"*.gz "$pkg/usr/share/man/man1/shopmirror.1.gz"
for script in postinst prerm postrm; do
  install -m 755 "$src/$script" "$pkg/DEBIAN/$script"
done

# The libraries the program links, as Debian packages (dpkg-shlibdeps reads a debian/control).
mkdir -p "$stage/debian"
printf 'Source: shopmirror\n\nPackage: shopmirror\nArchitecture: any\n' >"$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O -e"$pkg/usr/bin/shopmirror" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# The postinst's systemd-sysusers: each of these packages installs it as /bin/systemd-sysusers
# (systemd-sysusers is the virtual package of other implementations, such as opensysusers).
sysusers='systemd | systemd-standalone-sysusers | systemd-sysusers'

size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: shopmirror
Version: $version
Architecture: $arch
Maintainer: shopmirror developers <packaging@shopmirror.example>
Installed-Size: $size
Depends: $shlibs, $sysusers
Section: net
Priority: optional
Description: mirror a Buff shop of CS2 items onto Youpin
 shopmirror checks a seller's Buff and Youpin accounts, reads every Buff
 order on sale with its price and re-prices and lists the matching items of
 the Youpin inventory at the Buff price times a coefficient.
 .
 The package runs one hardened systemd service per account
 (shopmirror@<account>.service) in /var/lib/shopmirror/<account>, as the
 system user shopmirror, with the rounds its config.txt asks for.
CONTROL
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

mkdir -p dist
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$out" >/dev/null
echo "build-deb: $out ($(du -k "$out" | cut -f1) KB), Depends: $shlibs, $sysusers"
