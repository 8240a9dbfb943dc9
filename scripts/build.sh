#!/usr/bin/env bash
# Configures and builds one build directory.
#   scripts/build.sh <build dir> [extra cmake arguments...]
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
