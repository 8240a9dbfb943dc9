#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test (unit, end-to-end and SQL logic tests) through CTest.
#   scripts/test.sh            the sanitizer build (what CI runs)
#   scripts/test.sh --tsan     the ThreadSanitizer build instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
if [ "${1:-}" = "--tsan" ]; then
  dir="$root/build/tsan"
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZE=thread -DBRENVIK_WERROR=ON
else
  dir="$root/build/asan"
  # -g1 keeps file and line numbers in sanitizer reports at a fraction of
  # the compile time of full debug information.
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DBRENVIK_SANITIZE=address -DBRENVIK_WERROR=ON
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$dir" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 300
