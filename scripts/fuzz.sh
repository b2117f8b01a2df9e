#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and UBSan)
# and runs each of them for the given time, starting from its seeded corpus
# in fuzz/corpus/<target>. New inputs go to build-fuzz/corpus/<target>, so
# the seeds in the tree stay as they are; findings go to build-fuzz/findings.
#
#   scripts/fuzz.sh [seconds per target] [target...]   (default 300, every target)
#   scripts/fuzz.sh --runs N [target...]                (N inputs each: the short CI runs)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

limit=(-max_total_time=300)
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="$2")
  shift 2
elif [ -n "${1:-}" ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  limit=(-max_total_time="$1")
  shift
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON -DTEVO_TESTS=OFF -DTEVO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in build-fuzz/bin/*_fuzz; do targets+=("$(basename "$f")"); done
fi

mkdir -p build-fuzz/findings
status=0
for name in "${targets[@]}"; do
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  seeds="fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  log="build-fuzz/$name.log"
  echo "-- $name (${limit[*]})"
  if ! "build-fuzz/bin/$name" "${limit[@]}" -max_len=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/findings/$name-" "$work" $seeds >"$log" 2>&1; then
    tail -n 40 "$log"
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$log" | sed 's/^/   /' || true
done
exit $status
