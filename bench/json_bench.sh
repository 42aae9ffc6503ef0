#!/usr/bin/env bash
# Builds and runs the JSON reader benchmark (bench/json_bench.cpp) into build-bench/.
# Needs Google Benchmark (libbenchmark-dev) and nlohmann/json (nlohmann-json3-dev) besides the
# project's own build dependencies; it is not part of the default build or the tests.
# Extra arguments go to the benchmark, e.g. --benchmark_min_time=2.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${BENCH_BUILD_DIR:-build-bench}
cxx=${CXX:-g++}

for header in benchmark/benchmark.h nlohmann/json.hpp fmt/format.h; do
  if ! echo "#include <$header>" | "$cxx" -std=c++20 -x c++ -fsyntax-only - 2>/dev/null; then
    echo "json bench: <$header> is missing; install libbenchmark-dev, nlohmann-json3-dev and libfmt-dev" >&2
    exit 1
  fi
done

mkdir -p "$out"
"$cxx" -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Isrc bench/json_bench.cpp src/text/json_read.cpp \
  -o "$out/json_bench" -lbenchmark -lfmt -lpthread
"$out/json_bench" "$@"
