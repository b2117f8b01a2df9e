#!/usr/bin/env bash
# Builds and runs every test: a plain build, then AddressSanitizer+UBSan, then
# ThreadSanitizer, then a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

JOBS=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 300)
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Not a ctest test: it packs the finished build (configured for /usr here),
# needs root and mount namespaces (it skips the install without them) and
# installs into a throwaway root.
echo "== Debian packages: build, check, apt install into a throwaway root, run the example"
TEVO_SKIP_BOOTSTRAP=1 scripts/package.sh build
bash tests/install/package_test.sh build/packages .

echo "== the demo (server, simulated controller and an HMI session on loopback)"
if ! scripts/demo.sh > build/demo.log 2>&1; then
  cat build/demo.log
  echo "the demo failed"
  exit 1
fi
sed -n '/^== summary/,$p' build/demo.log

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined -DTEVO_BENCH=OFF

echo "== ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DTEVO_BENCH=OFF

echo "== fuzz targets (short runs from their seeded corpora)"
scripts/fuzz.sh --runs 200000
echo "== all tests passed"
