#!/usr/bin/env bash
# Builds every tests/fuzz/*_fuzz.cpp target with clang++ and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/, then runs each for its share of FUZZ_SECONDS seconds
# (default 60, split evenly across the targets).
#
# A target file names what it needs beyond itself in comment lines:
#   // fuzz-sources: src/json_read.cpp src/money.cpp     (paths from the repository root)
#   // fuzz-libs: -lfmt crypto                           (-l is added to bare names)
# A folder tests/fuzz/<target>_corpus/ holds seed inputs; the run works on a copy of it.
#
# Exits non-zero when a target does not build or finds a crash, a leak or a time-out; the input that
# did it is left in build-fuzz/<target>.work/artifacts/. Exits 0 with a notice when clang++ or the
# libFuzzer runtime is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx is not installed; skipping the fuzz targets"
  exit 0
fi

mkdir -p "$out"
cat >"$out/probe.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
EOF
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$out/probe.cpp" -o "$out/probe" 2>"$out/probe.log"; then
  echo "fuzz: $cxx cannot link libFuzzer targets (the compiler-rt runtime is missing); skipping"
  exit 0
fi

shopt -s nullglob
targets=(tests/fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
per=$((seconds / ${#targets[@]}))
if [ "$per" -lt 1 ]; then per=1; fi

flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer -I"$root/src")

# The words after "// <key>:" on the target's comment lines.
directive() {
  sed -n "s|^[[:space:]]*//[[:space:]]*$2:||p" "$1"
}

status=0
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  read -r -a sources <<<"$(directive "$src" fuzz-sources | tr '\n' ' ')"
  libs=()
  for lib in $(directive "$src" fuzz-libs); do
    case $lib in
      -*) libs+=("$lib") ;;
      *) libs+=("-l$lib") ;;
    esac
  done

  echo "== fuzz $name: building"
  if ! "$cxx" "${flags[@]}" "$src" "${sources[@]}" -o "$out/$name" "${libs[@]}"; then
    echo "fuzz $name: FAILED to build"
    status=1
    continue
  fi

  work="$out/$name.work"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "tests/fuzz/${name}_corpus" ]; then
    cp -r "tests/fuzz/${name}_corpus/." "$work/corpus/"
  fi

  echo "== fuzz $name: running ${per}s"
  if "$out/$name" -max_total_time="$per" -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$work/log" || true
  else
    tail -n 80 "$work/log"
    echo "fuzz $name: FAILED; the input is in $work/artifacts/"
    status=1
  fi
done
exit "$status"
