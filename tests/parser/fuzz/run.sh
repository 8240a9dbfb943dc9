#!/usr/bin/env bash
# Builds the parser's libFuzzer target with clang and runs it for $1 seconds
# (default 120) over the seed corpus beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
dir="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DBRENVIK_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target parse_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/tests/parser/parse_fuzzer" -max_total_time="${1:-120}" -max_len=2048 -jobs=1 \
  -dict="$here/sql.dict" "$work" "$here/corpus"
