#!/usr/bin/env bash
# The main job, end to end, against the bundled fake market on 127.0.0.1: installs what is missing of
# what it needs (scripts/install-deps.sh demo: no Windows compilers, Wine or clang), builds, starts the
# fake market with a sample shop, prepares a run folder as a user would (config.txt, buff.txt,
# youpin.txt), runs shopmirror in this terminal, and shows the Youpin side before and after.
# Safe to run again: every run starts from a fresh folder and a fresh market. It leaves two folders in
# the checkout (both ignored by git): build-demo/, the build, which the next run reuses, and demo-run/,
# the run folder, for the user to look at (the next run starts it afresh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
run="$root/demo-run"
build="$root/build-demo"

bash scripts/install-deps.sh demo

echo "== building"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHOPMIRROR_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target shopmirror fake_market > "$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log"; echo "build failed (full log: $build/build.log)"; exit 1; }

rm -rf "$run"
mkdir -p "$run/market" "$run/tmp"
cp "$build/shopmirror" "$run/shopmirror"
"$build/tests/fake_market" --sample > "$run/market/shop.json"

market_pid=""
cleanup() {
  if [ -n "$market_pid" ]; then
    kill "$market_pid" 2>/dev/null || true
    wait "$market_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

"$build/tests/fake_market" --scenario "$run/market/shop.json" --state "$run/market/state.json" \
  --record "$run/market/requests.jsonl" --ca-out "$run/market/ca.pem" --port-file "$run/market/port" \
  > "$run/market/market.out" 2>&1 &
market_pid=$!
for _ in $(seq 1 100); do
  [ -s "$run/market/port" ] && break
  sleep 0.1
done
[ -s "$run/market/port" ] || { echo "the fake market did not start:"; cat "$run/market/market.out"; exit 1; }
origin="https://127.0.0.1:$(cat "$run/market/port")"

# What a user puts beside the program: the configuration and the two cookie exports.
cat > "$run/config.txt" <<'EOF'
interval: 0
ratio: 0.97
maxCount: 500
desc: 演示同步
EOF
cat > "$run/buff.txt" <<'EOF'
[
  {"domain": "127.0.0.1", "hostOnly": true, "name": "session", "path": "/", "secure": true, "value": "demo-buff-session"},
  {"domain": "127.0.0.1", "hostOnly": true, "name": "Locale-Supported", "path": "/", "secure": false, "value": "zh-Hans"}
]
EOF
cat > "$run/youpin.txt" <<'EOF'
[
  {"domain": "127.0.0.1", "name": "uu_session", "path": "/", "value": "demo"},
  {"domain": "127.0.0.1", "name": "token", "path": "/", "value": "demo-youpin-token"}
]
EOF

export SHOPMIRROR_BUFF_ORIGIN="$origin" SHOPMIRROR_BUFF_COOKIE_DOMAIN=127.0.0.1
export SHOPMIRROR_UU_API_ORIGIN="$origin" SHOPMIRROR_UU_USER_ORIGIN="$origin" SHOPMIRROR_UU_WEB_ORIGIN="$origin"
export SHOPMIRROR_UU_DOMAIN=127.0.0.1 SHOPMIRROR_CA_BUNDLE="$run/market/ca.pem"
export TMPDIR="$run/tmp"

echo
echo "== Youpin before the run"
"$build/tests/fake_market" --table "$run/market/state.json"
echo
echo "== running shopmirror in $run"
status=0
if [ -t 0 ]; then
  (cd "$run" && ./shopmirror) || status=$?
else
  # No terminal here (a script or CI): give the program one, as a console would.
  (cd "$run" && script -qefc ./shopmirror /dev/null < /dev/null) || status=$?
fi
echo
echo "== Youpin after the run"
"$build/tests/fake_market" --table "$run/market/state.json"
for report in "$run"/reports/*.csv; do
  [ -f "$report" ] || continue
  echo
  echo "== the run report $report (first rows)"
  head -n 6 "$report"
done
echo
echo "program log: $run/shopmirror.log   requests the market received: $run/market/requests.jsonl"
echo "The run folder $run stays for you to look at (the next demo starts it afresh), and the build"
echo "in $build makes the next demo quick: rm -rf '$build' '$run' removes both."
exit "$status"
