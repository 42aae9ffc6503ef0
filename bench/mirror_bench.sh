#!/usr/bin/env bash
# Benchmark of a complete mirror against the fake market on 127.0.0.1: a shop of 10,000 Buff orders and
# an inventory of 10,000 items, 5,000 of them matched (half to list, half to re-price), interval 0 and a
# quota above the matched count. Measures the program's CPU time (user+sys), peak memory and wall time,
# then replays exactly the requests it made with one libcurl handle (bench/replay.cpp), over one
# connection and with the program's connection policy, and reports the ratios against both floors. Usage: bench/mirror_bench.sh [ORDERS ITEMS MATCHED]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
orders=${1:-10000}
items=${2:-10000}
matched=${3:-5000}
build="$root/build-bench"
work="$root/build-bench/run"

source "$root/bench/market.sh"
build_bench
"$market_bin" --bench-shop "$orders" "$items" "$matched" > "$work/market/shop.json"
trap stop_market EXIT

# Seconds of user+sys CPU, peak RSS in KiB and elapsed wall seconds from a `time -v` report.
field() { grep -F "$1" "$2" | head -n1 | awk -F': ' '{print $2}'; }
cpu_of() { echo "$(field 'User time' "$1") + $(field 'System time' "$1")" | bc -l; }
wall_of() {
  local w; w=$(field 'Elapsed (wall clock)' "$1")
  echo "$w" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }'
}

start_market "$work/market/shop.json" "$work/market"
cat > "$work/prog/config.txt" <<'EOF'
interval: 0
ratio: 0.97
maxCount: 1000000
EOF
echo '[{"domain":"127.0.0.1","name":"session","value":"bench","path":"/"}]' > "$work/prog/buff.txt"
echo '[{"domain":"127.0.0.1","name":"token","value":"bench","path":"/"}]' > "$work/prog/youpin.txt"
export SHOPMIRROR_BUFF_ORIGIN="$origin" SHOPMIRROR_UU_API_ORIGIN="$origin" SHOPMIRROR_UU_USER_ORIGIN="$origin"
export SHOPMIRROR_UU_WEB_ORIGIN="$origin" SHOPMIRROR_BUFF_COOKIE_DOMAIN=127.0.0.1 SHOPMIRROR_UU_DOMAIN=127.0.0.1
export SHOPMIRROR_CA_BUNDLE="$work/market/ca.pem" TMPDIR="$work/tmp"

# The program needs a terminal on standard input: `script` gives it one.
(cd "$work/prog" && script -qefc "/usr/bin/time -v -o $work/prog.time ./shopmirror" /dev/null < /dev/null > "$work/prog.out")
tail -n 1 "$work/prog.out"
grep -q "上一共有${orders}个饰品" "$work/prog.out" || { echo "the mirror did not complete"; exit 1; }
requests=$(wc -l < "$work/market/requests.jsonl")
stop_market

# The floors: the same requests sent again by one libcurl handle against a fresh market with the same
# shop, once over one connection and once with the program's own connection policy (a new connection
# for every price change and listing batch).
g++ -std=c++20 -O2 bench/replay.cpp -o "$build/replay" -lcurl -lyaml-cpp
cp "$work/market/requests.jsonl" "$work/prog.requests.jsonl"
for policy in one fresh; do
  start_market "$work/market/shop.json" "$work/market"
  /usr/bin/time -v -o "$work/$policy.time" "$build/replay" "$work/prog.requests.jsonl" "$origin" "$work/market/ca.pem" "$policy"
  stop_market
done

p_cpu=$(cpu_of "$work/prog.time"); p_wall=$(wall_of "$work/prog.time"); p_rss=$(field 'Maximum resident set size' "$work/prog.time")
ratio() { echo "scale=2; $1 / ($2 + 0.000001)" | bc -l; }

echo
echo "shop: $orders Buff orders, $items inventory items, $matched matched; requests: $requests"
printf '%-34s %8s %8s %9s %10s %10s\n' "" "cpu s" "wall s" "peak MiB" "cpu ratio" "wall ratio"
printf '%-34s %8s %8s %9s\n' shopmirror "$p_cpu" "$p_wall" "$(echo "scale=1; $p_rss/1024" | bc -l)"
for policy in one fresh; do
  c_cpu=$(cpu_of "$work/$policy.time"); c_wall=$(wall_of "$work/$policy.time"); c_rss=$(field 'Maximum resident set size' "$work/$policy.time")
  label="floor: one connection"
  [ "$policy" = fresh ] && label="floor: fresh connection per write"
  printf '%-34s %8s %8s %9s %10s %10s\n' "$label" "$c_cpu" "$c_wall" "$(echo "scale=1; $c_rss/1024" | bc -l)" \
    "$(ratio "$p_cpu" "$c_cpu")" "$(ratio "$p_wall" "$c_wall")"
done
echo "goals against the same-policy floor: cpu <= 1.5, wall <= 1.3"
echo "peak memory (goal < 30 MiB): $(echo "scale=1; $p_rss/1024" | bc -l) MiB"
