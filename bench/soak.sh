#!/usr/bin/env bash
# Soak test of rounds: the program runs ROUNDS rounds (300 by default) at the shortest interval tests
# may use (1 s) against the fake market on 127.0.0.1, unattended, with a refused re-pricing batch every
# tenth round. It prints the program's resident memory and open file handles after round 10 and after
# the last round (the goal: equal within 5%), and checks that every round left a report and a "round"
# event in the log. Takes about ROUNDS seconds and a half. Usage: bench/soak.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
rounds=${1:-300}
build="$root/build-bench"
work="$root/build-bench/soak"

source "$root/bench/market.sh"
build_bench

# Three items on both markets, listed in round 1 and re-priced in every later round (round n makes the
# price change call n-1); the one of every tenth round is refused.
overrides=""
for ((n = 10; n <= rounds; n += 10)); do
  overrides+="${overrides:+,}{\"op\":\"change\",\"call\":$((n - 1)),\"json\":{\"Code\":1,\"Msg\":\"系统繁忙\"}}"
done
items="" orders=""
for a in 1 2 3; do
  orders+="${orders:+,}{\"assetid\":\"$a\",\"classid\":\"10$a\",\"instanceid\":\"0\",\"contextid\":\"2\",\"price\":\"1$a\"}"
  items+="${items:+,}{\"assetId\":$a,\"classId\":10$a,\"instanceId\":0,\"templateId\":500$a,\"commodityId\":0,\"status\":0,\"statusInfo\":\"\",\"price\":1,\"name\":\"\"}"
done
cat > "$work/market/shop.json" <<JSON
{"buff":{"session":"soak","user":{"id":"U1","nickname":"n","mobile":"m","allow_buyer_bargain":false,
"force_buyer_send_offer":true,"steamid":"76561198000000042","trade_url":"https://t/1","steam_api_key_state":2},
"orders":[$orders]},
"youpin":{"token":"soak","userId":"777","key":"K","user":{"UserId":777,"NickName":"n","Mobile":"m",
"SteamId":"76561198000000042","TransactionUrl":"https://t/1","ApiKey":"A"},"inventory":[$items],"vanished":[]},
"overrides":[$overrides]}
JSON

start_market "$work/market/shop.json" "$work/market"
trap 'stop_market; [ -n "${prog_pid:-}" ] && kill "$prog_pid" 2>/dev/null || true' EXIT
printf 'interval: 0\nratio: 0.97\nevery: 1s\n' > "$work/prog/config.txt"
echo '[{"domain":"127.0.0.1","name":"session","value":"soak","path":"/"}]' > "$work/prog/buff.txt"
echo '[{"domain":"127.0.0.1","name":"token","value":"soak","path":"/"}]' > "$work/prog/youpin.txt"
export SHOPMIRROR_BUFF_ORIGIN="$origin" SHOPMIRROR_UU_API_ORIGIN="$origin" SHOPMIRROR_UU_USER_ORIGIN="$origin"
export SHOPMIRROR_UU_WEB_ORIGIN="$origin" SHOPMIRROR_BUFF_COOKIE_DOMAIN=127.0.0.1 SHOPMIRROR_UU_DOMAIN=127.0.0.1
export SHOPMIRROR_CA_BUNDLE="$work/market/ca.pem" TMPDIR="$work/tmp" SHOPMIRROR_MIN_EVERY_SECONDS=1

(cd "$work/prog" && exec ./shopmirror --no-wait < /dev/null > "$work/prog.out" 2>&1) &
prog_pid=$!

# Resident memory in KiB and open file handles of the program, once round N has ended.
measure_after() {
  local n=$1
  until grep -q "^第${n}轮结束" "$work/prog.out"; do
    kill -0 "$prog_pid" 2>/dev/null || { tail -n 20 "$work/prog.out"; echo "the program ended early" >&2; exit 1; }
    sleep 0.2
  done
  echo "$(awk '/^VmRSS:/ {print $2}' "/proc/$prog_pid/status") $(ls "/proc/$prog_pid/fd" | wc -l)"
}
read -r rss10 fds10 <<<"$(measure_after 10)"
read -r rssN fdsN <<<"$(measure_after "$rounds")"
kill -TERM "$prog_pid"
wait "$prog_pid" 2>/dev/null || true
prog_pid=""

reports=$(find "$work/prog/reports" -name '*.csv' | wc -l)
events=$(grep -c '"message":"round"' "$work/prog/shopmirror.log")
refused=$(grep '"message":"round"' "$work/prog/shopmirror.log" | grep -c '"code":3,')
pct() { echo "scale=1; 100 * ($2 - $1) / $1" | bc -l; }
echo "rounds: $rounds; reports: $reports; round events: $events (refused batch: $refused)"
printf '%-22s %10s %10s %8s\n' "" "round 10" "round $rounds" "change"
printf '%-22s %10s %10s %7s%%\n' "resident memory KiB" "$rss10" "$rssN" "$(pct "$rss10" "$rssN")"
printf '%-22s %10s %10s %7s%%\n' "open file handles" "$fds10" "$fdsN" "$(pct "$fds10" "$fdsN")"
status=0
[ "$reports" -ge "$rounds" ] || { echo "FAIL: a round left no report"; status=1; }
[ "$events" -ge "$rounds" ] || { echo "FAIL: a round left no round event"; status=1; }
[ "$refused" -ge $((rounds / 10)) ] || { echo "FAIL: the refused batches did not show"; status=1; }
awk -v a="$rss10" -v b="$rssN" 'BEGIN { exit !(b <= a * 1.05) }' || { echo "FAIL: memory grew by more than 5%"; status=1; }
[ "$fdsN" -le "$fds10" ] || { echo "FAIL: open file handles grew"; status=1; }
[ "$status" -eq 0 ] && echo "goal met: equal within 5%"
exit "$status"
