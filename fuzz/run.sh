#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for $1 seconds (default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DBRENVIK_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target handshake_fuzzer payload_fuzzer
for target in handshake_fuzzer payload_fuzzer; do
  corpus="$root/fuzz/corpus/${target%_fuzzer}"
  mkdir -p "$corpus"
  "$dir/fuzz/$target" -max_total_time="${1:-60}" -max_len=512 "$corpus"
done
