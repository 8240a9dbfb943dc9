#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test (unit, end-to-end and SQL logic tests) through CTest.
#   scripts/test.sh            the sanitizer build (what CI runs)
#   scripts/test.sh --tsan     the ThreadSanitizer build instead
# Besides the sanitizer build it builds the release server (build/release,
# the binary scripts/run.sh starts), which the tests a sanitizer rules out
# start (an address-space limit cannot apply to a process whose sanitizer
# reserves terabytes), and installs the node clients the tests use into the
# build tree. A test CTest reports as skipped (or not run) fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

release="$root/build/release"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$release" --target brenvik -j"${JOBS:-$(nproc)}"

if [ "${1:-}" = "--tsan" ]; then
  dir="$root/build/tsan"
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZE=thread \
    -DBRENVIK_WERROR=ON -DBRENVIK_RELEASE_SERVER="$release/brenvik"
else
  dir="$root/build/asan"
  # -g1 keeps file and line numbers in sanitizer reports at a fraction of
  # the compile time of full debug information.
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DBRENVIK_SANITIZE=address -DBRENVIK_WERROR=ON -DBRENVIK_RELEASE_SERVER="$release/brenvik"
fi

# The node clients, at the versions tests/clients/package-lock.json pins,
# into <build dir>/node (the folder the client tests name in NODE_PATH);
# installed again only when the lock changed.
node_dir="$dir/node"
if ! cmp -s "$root/tests/clients/package-lock.json" "$node_dir/installed-lock.json"; then
  rm -rf "$node_dir"
  mkdir -p "$node_dir"
  cp "$root/tests/clients/package.json" "$root/tests/clients/package-lock.json" "$node_dir/"
  npm ci --prefix "$node_dir" --no-audit --no-fund --loglevel=error
  cp "$root/tests/clients/package-lock.json" "$node_dir/installed-lock.json"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log="$dir/ctest.log"
status=0
ctest --test-dir "$dir" --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 300 2>&1 |
  tee "$log" || status=$?
# CTest passes a run whose tests were skipped (GTEST_SKIP, exit 77) or
# not run; every test must run here.
not_run=$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - //p')
if [ -n "$not_run" ]; then
  echo "These tests did not run (a skipped test fails the run):" >&2
  sed 's/^/  /' <<<"$not_run" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
