#!/usr/bin/env bash
# sysbench oltp_read_only and oltp_read_write at 1 and 8 threads on Brenvik and the reference.
# A thin wrapper of bench/sysbench/compare.sh, which starts the servers:
#   bench/sysbench/read_only.sh [build dir] [table size] [seconds] [more compare.sh options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
size=${2:-10000}
seconds=${3:-10}
shift $(($# < 3 ? $# : 3))
exec "$root/bench/sysbench/compare.sh" --build "$build" --table-size "$size" --seconds "$seconds" \
  --workloads read_only,read_write "$@"
