# shellcheck shell=bash
# ($root, $build and $work come from the script that sources this file, $origin goes back to it.)
# shellcheck disable=SC2154,SC2034
# What the benchmarks share, sourced by bench/*.sh after they set $root, $build and $work:
# build_bench builds the program and the fake market (release) and sets $market_bin, and makes an
# empty $work with prog/, market/ and tmp/; start_market SCENARIO_FILE DIR [OPTION...] starts the fake
# market in the background on 127.0.0.1 (with the fake market's further options, if any) and sets
# $origin and $market_pid; stop_market ends it.
# A large shop takes the market a while to load before it listens: the wait is bounded, and a market
# that gives up on its way is reported with the end of its output.
build_bench() {
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target shopmirror fake_market > "$build/build.log" 2>&1 ||
    { tail -n 40 "$build/build.log"; echo "build failed (full log: $build/build.log)"; exit 1; }
  market_bin="$build/tests/fake_market"
  rm -rf "$work"
  mkdir -p "$work/prog" "$work/market" "$work/tmp"
  cp "$build/shopmirror" "$work/prog/shopmirror"
}

market_pid=""
start_market() {
  local scenario=$1 dir=$2 waited=0
  rm -f "$dir/port" "$dir/requests.jsonl"
  "$market_bin" --scenario "$scenario" --record "$dir/requests.jsonl" \
    --ca-out "$dir/ca.pem" --port-file "$dir/port" "${@:3}" > "$dir/out" 2>&1 &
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
