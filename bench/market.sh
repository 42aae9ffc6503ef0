# The fake market for the benchmarks, sourced by bench/*.sh: start_market SCENARIO_FILE DIR starts it
# in the background on 127.0.0.1 and sets $origin and $market_pid; stop_market ends it.
# A large shop takes the market a while to load before it listens: the wait is bounded, and a market
# that gives up on its way is reported with the end of its output.
market_pid=""
start_market() {
  local scenario=$1 dir=$2 waited=0
  rm -f "$dir/port" "$dir/requests.jsonl"
  "$market_bin" --scenario "$scenario" --record "$dir/requests.jsonl" \
    --ca-out "$dir/ca.pem" --port-file "$dir/port" > "$dir/out" 2>&1 &
  market_pid=$!
  until [ -s "$dir/port" ]; do
    if ! kill -0 "$market_pid" 2>/dev/null; then
      tail -n 20 "$dir/out"
      echo "the fake market ended before it listened (its output: $dir/out)" >&2
      exit 1
    fi
    if [ "$waited" -ge 6000 ]; then
      echo "the fake market did not listen within 10 minutes (its output: $dir/out)" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  origin="https://127.0.0.1:$(cat "$dir/port")"
}
stop_market() {
  if [ -n "$market_pid" ]; then kill "$market_pid" 2>/dev/null || true; wait "$market_pid" 2>/dev/null || true; fi
  market_pid=""
}
