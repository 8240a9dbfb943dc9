#!/usr/bin/env bash
# Runs sysbench's OLTP workloads against a Brenvik server started here on a
# scratch data directory, and prints queries per second. Run by hand:
#   bench/sysbench/run.sh [build dir] [table size] [seconds]
# The build should be a Release build (scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
size=${2:-10000}
seconds=${3:-10}
port=13399
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
printf '[server]\nport=%s\nbind_address=127.0.0.1\ndata_dir=%s/data\n[binlog]\nlog_dir=%s/binlog\n' \
  "$port" "$work" "$work" > "$work/config.ini"
(cd "$work" && exec "$build/brenvik" > stdout.log 2> stderr.log) &
pid=$!
client=(mariadb -h127.0.0.1 -P"$port" -uroot -pvemq)
for _ in $(seq 1 50); do "${client[@]}" -e "CREATE DATABASE IF NOT EXISTS sbtest" 2>/dev/null && break; sleep 0.2; done
sb=(--mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root --mysql-password=vemq
    --mysql-db=sbtest --tables=1 --table-size="$size")
sysbench oltp_point_select "${sb[@]}" prepare > /dev/null
for mode in "" "--db-ps-mode=disable"; do
  for threads in 1 8; do
    qps=$(sysbench oltp_point_select "${sb[@]}" --time="$seconds" --threads="$threads" $mode run |
          awk '/queries:/ {print $3}')
    echo "oltp_point_select rows=$size threads=$threads ${mode:-prepared}: $qps"
  done
done
