#!/usr/bin/env bash
# sysbench oltp_insert and oltp_update_index against a Brenvik server
# started here on a scratch data directory, at 1 and 8 threads; prints
# transactions per second. Run by hand:
#   bench/writes/sysbench.sh [build dir] [table size] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")  # absolute: the server runs in a scratch directory
size=${2:-10000}
seconds=${3:-10}
port=${PORT:-13412}
# shellcheck source=../lib/scratch_server.sh
source "$root/bench/lib/scratch_server.sh"
sb=(--mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root --mysql-password=vemq
    --mysql-db=sbtest --tables=1 --table-size="$size" --db-ps-mode=disable)
sysbench oltp_insert "${sb[@]}" prepare > /dev/null
for test in oltp_insert oltp_update_index; do
  for threads in 1 8; do
    tps=$(sysbench "$test" "${sb[@]}" --time="$seconds" --threads="$threads" run |
          awk '/transactions:/ {gsub(/\(/, "", $3); print $3}')
    echo "$test rows=$size threads=$threads: $tps tps"
  done
done
