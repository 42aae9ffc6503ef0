#!/usr/bin/env bash
# Rounds against the fake market on 127.0.0.1: a shop of 1,000 items on sale on both markets (at first
# at another price on Youpin), 5% of its Buff prices moving as each round after the first begins, 20
# rounds a second apart (interval 0), once without onlyChanged and once with it. Prints, per round, the
# items each run sent in its price changes and listings and the items whose price the market saw change,
# and the ratio of the two. The goal with onlyChanged: within 1.05x of the changed items, plus the
# 24-hour refreshes (none within one bench). Usage: bench/rounds_bench.sh [LISTINGS ROUNDS PERCENT]
#
# With --sold first, the sold-items variant: the same shop, PERCENT (default 1) of its Buff orders sold
# as each round after the first begins, one series with delistGone; it prints per round the listings
# sold on Buff, the listings delisted, and the listings named in delist requests that were not sold that
# round. The goal: every sold listing delisted in the round after its sale, and none other.
# Usage: bench/rounds_bench.sh --sold [LISTINGS ROUNDS PERCENT]
set -euo pipefail
sold=false
if [ "${1:-}" = "--sold" ]; then
  sold=true
  shift
fi
cd "$(dirname "$0")/.."
root=$(pwd)
listings=${1:-1000}
rounds=${2:-20}
if $sold; then percent=${3:-1}; else percent=${3:-5}; fi
build="$root/build-bench"
work="$root/build-bench/rounds"

source "$root/bench/market.sh"
build_bench
if $sold; then
  "$market_bin" --sold-shop "$listings" "$rounds" "$percent" > "$work/shop.json"
else
  "$market_bin" --rounds-shop "$listings" "$rounds" "$percent" > "$work/shop.json"
fi
program_pid=""
stop_all() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  program_pid=""
  stop_market
}
trap stop_all EXIT

# One series of rounds in its own folder; $1 is the value of onlyChanged, $2 (optional) more config.txt
# lines. Each write the market answers is a line "WALK OP ITEMS CHANGED" in $work/$1/market/writes.txt.
run_rounds() {
  local only=$1 more=${2:-} dir="$work/$1"
  mkdir -p "$dir/prog" "$dir/market" "$dir/tmp"
  cp "$work/prog/shopmirror" "$dir/prog/shopmirror"
  start_market "$work/shop.json" "$dir/market" --writes "$dir/market/writes.txt"
  printf 'interval: 0\nratio: 1\nmaxCount: 1000000\nevery: 1s\nonlyChanged: %s\n%s' "$only" "$more" > "$dir/prog/config.txt"
  echo '[{"domain":"127.0.0.1","name":"session","value":"bench","path":"/"}]' > "$dir/prog/buff.txt"
  echo '[{"domain":"127.0.0.1","name":"token","value":"bench","path":"/"}]' > "$dir/prog/youpin.txt"
  (
    cd "$dir/prog"
    export SHOPMIRROR_BUFF_ORIGIN="$origin" SHOPMIRROR_UU_API_ORIGIN="$origin" SHOPMIRROR_UU_USER_ORIGIN="$origin"
    export SHOPMIRROR_UU_WEB_ORIGIN="$origin" SHOPMIRROR_BUFF_COOKIE_DOMAIN=127.0.0.1 SHOPMIRROR_UU_DOMAIN=127.0.0.1
    export SHOPMIRROR_CA_BUNDLE="$dir/market/ca.pem" TMPDIR="$dir/tmp" SHOPMIRROR_MIN_EVERY_SECONDS=1
    exec ./shopmirror --no-wait < /dev/null > "$dir/prog.out" 2>&1
  ) &
  program_pid=$!
  until grep -q "第${rounds}轮结束" "$dir/prog.out" 2>/dev/null; do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      tail -n 20 "$dir/prog.out"
      echo "the program ended before round $rounds (its output: $dir/prog.out)" >&2
      exit 1
    fi
    sleep 0.2
  done
  stop_all
}

if $sold; then
  run_rounds true "delistGone: true"$'\n'
  # Per round: sold (the shop's changes by walk), delisted (taken off sale) and named beyond the sold.
  grep -o '"walk":[0-9]*,"assetid":"[0-9]*","sold":true' "$work/shop.json" | sed 's/"walk":\([0-9]*\).*/\1/' |
    sort -n | uniq -c | awk '{ print $2, $1 }' > "$work/sold.txt"
  awk -v rounds="$rounds" 'FNR == NR { sold[$1] = $2; next } $2 == "offShelf" { named[$1] += $3; off[$1] += $4 }
    END { for (r = 1; r <= rounds; ++r) { extra = named[r] - sold[r]; if (extra < 0) extra = 0
      print r, sold[r] + 0, off[r] + 0, extra } }' "$work/sold.txt" "$work/true/market/writes.txt" > "$work/delist.txt"
  echo
  echo "shop: $listings listings, $percent% of Buff orders sold before each round after the first, $rounds rounds"
  printf '%6s %12s %12s %20s\n' round sold delisted "delisted, not sold"
  while read -r r s d x; do printf '%6s %12s %12s %20s\n' "$r" "$s" "$d" "$x"; done < "$work/delist.txt"
  read -r s d x < <(awk '{ s += $2; d += $3; x += $4 } END { print s + 0, d + 0, x + 0 }' "$work/delist.txt")
  echo "in all: $s sold, $d delisted, $x delisted that were not sold"
  echo "goal: every sold listing delisted in the round after its sale (delisted = sold each round), and none other (0)"
  exit 0
fi

run_rounds false
run_rounds true

# Per round: items sent and items changed, from one writes file.
per_round() {
  awk -v rounds="$rounds" '$1 <= rounds { sent[$1] += $3; changed[$1] += $4 }
    END { for (r = 1; r <= rounds; ++r) print r, sent[r] + 0, changed[r] + 0 }' "$1"
}
per_round "$work/false/market/writes.txt" > "$work/plain.txt"
per_round "$work/true/market/writes.txt" > "$work/only.txt"

ratio() { if [ "$2" -gt 0 ]; then echo "scale=2; $1 / $2" | bc -l; else echo "-"; fi; }
echo
echo "shop: $listings listings, $percent% of Buff prices moving before each round after the first, $rounds rounds"
printf '%6s %16s %16s %12s %16s %16s %12s\n' round "sent (plain)" "changed (plain)" "ratio" \
  "sent (only)" "changed (only)" "ratio"
join "$work/plain.txt" "$work/only.txt" | while read -r r ps pc os oc; do
  printf '%6s %16s %16s %12s %16s %16s %12s\n' "$r" "$ps" "$pc" "$(ratio "$ps" "$pc")" "$os" "$oc" "$(ratio "$os" "$oc")"
done
# Round 1 sets every price (no record yet); the rounds after it show the saving.
read -r ps pc < <(awk 'NR > 1 { s += $2; c += $3 } END { print s + 0, c + 0 }' "$work/plain.txt")
read -r os oc < <(awk 'NR > 1 { s += $2; c += $3 } END { print s + 0, c + 0 }' "$work/only.txt")
echo "rounds 2-$rounds: plain sent $ps for $pc changed (ratio $(ratio "$ps" "$pc")); onlyChanged sent $os for $oc changed (ratio $(ratio "$os" "$oc"))"
echo "goal with onlyChanged: ratio <= 1.05 (plus the 24-hour refreshes)"
