#!/usr/bin/env bash
# sysbench oltp_insert and oltp_update_index against a Brenvik server
# started here on a scratch data directory, at 1 and 8 threads; prints
# transactions per second. Run by hand:
#   bench/writes/sysbench.sh [build dir] [table size] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/rel}")
size=${2:-10000}
seconds=${3:-10}
port=${PORT:-13412}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
printf '[server]\nport=%s\nbind_address=127.0.0.1\ndata_dir=%s/data\n[binlog]\nlog_dir=%s/binlog\n' \
  "$port" "$work" "$work" > "$work/config.ini"
(cd "$work" && exec "$build/brenvik" > stdout.log 2> stderr.log) &
pid=$!
client=(mariadb -h127.0.0.1 -P"$port" -uroot -pvemq)
for _ in $(seq 1 50); do "${client[@]}" -e "CREATE DATABASE IF NOT EXISTS sbtest" 2>/dev/null && break; sleep 0.2; done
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
