#!/usr/bin/env bash
# Runs sysbench's OLTP workloads against a Brenvik server started here on a
# scratch data directory, and prints queries per second. Run by hand:
#   bench/sysbench/run.sh [build dir] [table size] [seconds]
# The build should be a Release build (scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")  # absolute: the server runs in a scratch directory
size=${2:-10000}
seconds=${3:-10}
port=13399
# shellcheck source=../lib/scratch_server.sh
source "$root/bench/lib/scratch_server.sh"
sb=(--mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root --mysql-password=vemq
    --mysql-db=sbtest --tables=1 --table-size="$size")
sysbench oltp_point_select "${sb[@]}" prepare > /dev/null
for mode in "" "--db-ps-mode=disable"; do
  for threads in 1 8; do
    qps=$(sysbench oltp_point_select "${sb[@]}" --time="$seconds" --threads="$threads" $mode run |
          awk '/queries:/ {gsub(/\(/, "", $3); print $3}')
    echo "oltp_point_select rows=$size threads=$threads ${mode:-prepared}: $qps"
  done
done
