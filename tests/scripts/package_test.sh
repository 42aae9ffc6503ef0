#!/usr/bin/env bash
# The Debian package, as scripts/build-deb.sh makes it: lintian is clean; its files and Depends are
# the listed ones; the sysusers file makes the service user; the packaged unit passes
# `systemd-analyze verify` and its exposure (`systemd-analyze security --offline=yes`) is at most 1.5;
# the packaged program, run by an unprivileged user with --folder against the fake market, mirrors
# the shop, and in rounds ends on SIGTERM with 143 after writing the unknown outcome of the batch it
# was waiting for; a --folder it cannot use ends start-up with 2; the postinst restarts no instance
# on an upgrade. Needs root (setpriv) and a build folder with the fake market (default build/).
# Usage: bash tests/scripts/package_test.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build}
version=$(head -n1 VERSION)
deb=$root/dist/shopmirror_${version}_$(dpkg --print-architecture).deb
fail() { echo "package test: $*" >&2; exit 1; }

bash scripts/build-deb.sh >/dev/null
cmake --build "$build" --target fake_market >/dev/null

# A scratch folder every user can enter (the unprivileged run reads the program and the CA from it).
scratch=$(mktemp -d /var/tmp/shopmirror-package.XXXXXX)
chmod 755 "$scratch"
market_pids=()
# KILL: a market would first wait out the reply it holds back.
stop_markets() {
  for market_pid in "${market_pids[@]}"; do
    kill -KILL "$market_pid" 2>/dev/null || true
    wait "$market_pid" 2>/dev/null || true
  done
}
cleanup() {
  stop_markets
  rm -rf "$scratch"
}
trap cleanup EXIT
[ -z "${KEEP_SCRATCH:-}" ] || trap 'stop_markets; echo "kept $scratch"' EXIT

echo "== lintian"
lint=$(lintian --fail-on error,warning "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$lint" ] || fail "lintian says: $lint"

echo "== contents and Depends"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$(sort <<'LIST'
./usr/bin/shopmirror
./usr/lib/systemd/system/shopmirror@.service
./usr/lib/sysusers.d/shopmirror.conf
./usr/share/doc/shopmirror/README.md.gz
./usr/share/doc/shopmirror/changelog.gz
./usr/share/doc/shopmirror/config.txt
./usr/share/doc/shopmirror/copyright
./usr/share/man/man1/shopmirror.1.gz
LIST
)
[ "$files" = "$expected" ] || fail "the package holds $(diff <(echo "$expected") <(echo "$files") || true)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends=$(dpkg-deb -f "$deb" Depends)
clauses=${depends//, /$'\n'}
# systemd-sysusers for the postinst, as debhelper's dh_installsysusers asks for it: the full systemd
# is not needed.
sysusers='systemd | systemd-standalone-sysusers | systemd-sysusers'
grep -qxF "$sysusers" <<<"$clauses" || fail "Depends has no '$sysusers': $depends"
names=$(grep -vxF "$sysusers" <<<"$clauses" | sed 's/ *([^)]*)//' | sort)
for lib in libc6 libcurl4 libfmt9 libgcc-s1 libpsl5 libssl3 libstdc++6 libyaml-0-2; do
  grep -qxF "$lib" <<<"$names" || fail "Depends has no $lib: $depends"
done
# Every other dependency, and systemd, is a package of this Debian system (the one the program was
# built on); none but the one above names alternatives.
for name in $names systemd; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || fail "$name is not a Debian package here"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/shopmirror/copyright) || fail "copyright is not DEP-5"

echo "== the maintainer scripts"
# An upgrade leaves the running instances alone (a stop mid-round leaves a batch's outcome unknown):
# the postinst starts, stops and restarts no unit.
dpkg-deb -e "$deb" "$scratch/control"
! sed 's/#.*//' "$scratch/control/postinst" | grep -Eq 'deb-systemd-invoke|systemctl .*(start|stop)' ||
  fail "the postinst acts on the instances: $(grep -E 'deb-systemd-invoke|systemctl' "$scratch/control/postinst")"

echo "== the service user"
pkg=$scratch/root
dpkg-deb -x "$deb" "$pkg"
mkdir -p "$pkg/etc"
systemd-sysusers --root="$pkg" shopmirror.conf 2>/dev/null
grep -Eq '^shopmirror:x:[0-9]+:[0-9]+:[^:]*:/var/lib/shopmirror:/usr/sbin/nologin$' "$pkg/etc/passwd" ||
  fail "sysusers made: $(cat "$pkg/etc/passwd" 2>/dev/null)"

echo "== the unit"
# The unit checked in a root of the system's units with the package in it: the command and the man
# page are the package's.
cp -a /usr/lib/systemd/system/. "$pkg/usr/lib/systemd/system/"
cp "$pkg/usr/lib/systemd/system/shopmirror@.service" "$pkg/usr/lib/systemd/system/shopmirror@test.service"
verify=$(MANPATH=$pkg/usr/share/man systemd-analyze verify --root="$pkg" shopmirror@test.service 2>&1) ||
  fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify says: $verify"
exposure=$(systemd-analyze security --offline=yes --root="$pkg" shopmirror@test.service 2>&1 |
  sed -n 's/.*Overall exposure level for shopmirror@test.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' || fail "exposure $exposure, more than 1.5"
echo "exposure $exposure"
grep -qx 'ExecStart=/usr/bin/shopmirror --folder /var/lib/shopmirror/%i --no-wait' \
  "$pkg/usr/lib/systemd/system/shopmirror@.service" || fail "the unit's ExecStart"

echo "== the packaged program as an unprivileged user"
"$build/tests/fake_market" --sample >"$scratch/shop.json"
market() {  # market NAME [OVERRIDES]: a fresh fake market with the sample shop, for the runs after it
  local dir=$scratch/market-$1
  mkdir "$dir"
  sed "1s/^{\$/{\"overrides\": [${2:-}],/" "$scratch/shop.json" >"$dir/shop.json"
  "$build/tests/fake_market" --scenario "$dir/shop.json" --state "$dir/state.json" --record "$dir/requests.jsonl" \
    --ca-out "$dir/ca.pem" --port-file "$dir/port" >"$dir/market.out" 2>&1 &
  market_pids+=("$!")
  for _ in $(seq 1 200); do [ -s "$dir/port" ] && break; sleep 0.05; done
  [ -s "$dir/port" ] || fail "the fake market did not start: $(cat "$dir/market.out")"
  chmod 644 "$dir/ca.pem"
  origin="https://127.0.0.1:$(cat "$dir/port")"
  ca=$dir/ca.pem
  requests=$dir/requests.jsonl
}
account() {  # a fresh account folder of the user nobody, mode 0700 as the unit makes it
  local dir=$scratch/$1
  install -d -m 700 -o nobody -g nogroup "$dir"
  printf 'interval: 0\nratio: 0.97\nmaxCount: 500\n%s' "$2" >"$dir/config.txt"
  # The sessions the fake market knows (as scripts/demo.sh writes them).
  printf '[{"domain": "127.0.0.1", "hostOnly": true, "name": "session", "path": "/", "secure": true, "value": "%s"}]\n' \
    demo-buff-session >"$dir/buff.txt"
  printf '[{"domain": "127.0.0.1", "name": "token", "path": "/", "value": "demo-youpin-token"}]\n' >"$dir/youpin.txt"
  chown nobody:nogroup "$dir"/*
  chmod 600 "$dir"/*
}
as_nobody() {
  # exec: the caller waits for (and signals) the program itself.
  exec env -i PATH=/usr/bin:/bin TMPDIR=/tmp SHOPMIRROR_BUFF_ORIGIN="$origin" SHOPMIRROR_BUFF_COOKIE_DOMAIN=127.0.0.1 \
    SHOPMIRROR_UU_API_ORIGIN="$origin" SHOPMIRROR_UU_USER_ORIGIN="$origin" SHOPMIRROR_UU_WEB_ORIGIN="$origin" \
    SHOPMIRROR_UU_DOMAIN=127.0.0.1 SHOPMIRROR_CA_BUNDLE="$ca" SHOPMIRROR_MIN_EVERY_SECONDS=1 \
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$pkg/usr/bin/shopmirror" "$@" </dev/null
}

market once
account once ''
status=0
(cd "$scratch" && as_nobody --folder once --no-wait >"$scratch/once.out" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "a single run ended with $status: $(tail -n 5 "$scratch/once.out")"
grep -q '上架和改价成功的饰品总数量' "$scratch/once.out" || fail "no summary line: $(tail -n 5 "$scratch/once.out")"
ls "$scratch/once/reports/"*/*.csv >/dev/null 2>&1 || fail "no report in the account folder"
[ -s "$scratch/once/shopmirror.log" ] && [ -e "$scratch/once/crash.log" ] && [ -e "$scratch/once/shopmirror.lock" ] ||
  fail "the logs and the lock are not in the account folder: $(ls "$scratch/once")"
[ "$(stat -c %U "$scratch/once/shopmirror.log")" = nobody ] || fail "the log is not the user's own"

# In rounds, SIGTERM while the first listing batch waits for its reply (the market holds it for ten
# minutes): the batch's rows are written with the unknown outcome.
market rounds '{"op": "sell", "call": 1, "delayMs": 600000}'
account rounds 'every: 1s
'
(as_nobody --folder "$scratch/rounds" --no-wait >"$scratch/rounds.out" 2>&1) &
pid=$!
for _ in $(seq 1 1200); do grep -q 'SellInventoryWithLease' "$requests" 2>/dev/null && break; sleep 0.05; done
grep -q 'SellInventoryWithLease' "$requests" 2>/dev/null ||
  { kill -KILL "$pid"; fail "no listing batch sent: $(tail -n 5 "$scratch/rounds.out")"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "SIGTERM in rounds ended with $status, not 143: $(tail -n 5 "$scratch/rounds.out")"
grep -q '"message":"interrupted"' "$scratch/rounds/shopmirror.log" || fail "no interrupted event"
# The listing batch's rows, with the unknown outcome and the interrupt that left it so.
unknown=$(cat "$scratch/rounds/reports/"*/*.csv 2>/dev/null |
  grep -cF ',上架,,结果未知,运行被中断（SIGTERM）：这一批已发送，没有等到回复，请到悠悠有品核对,' || true)
[ "$unknown" -gt 0 ] || fail "no report row of the batch stopped on its way: $(cat "$scratch/rounds/reports/"*/*.csv 2>/dev/null)"

echo "== a --folder the user cannot use"
install -d -m 755 "$scratch/roots"
for bad in "$scratch/roots:无法写入" "$scratch/missing:找不到 --folder 指定的文件夹" "$scratch/shop.json:不是文件夹"; do
  folder=${bad%%:*}
  status=0
  err=$(as_nobody --folder "$folder" --no-wait 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "--folder $folder ended with $status, not 2"
  grep -q "${bad#*:}" <<<"$err" || fail "--folder $folder said: $err"
done
[ ! -e "$scratch/roots/crash.log" ] || fail "a crash.log in a folder the user cannot write"

echo "package test passed: $(du -k "$deb" | cut -f1) KB, Depends: $depends, exposure $exposure"
