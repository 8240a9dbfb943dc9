#!/usr/bin/env bash
# Measures how long a Brenvik server takes to listen again over a loaded
# sysbench data directory, after a clean stop and after kill -9, and its
# resident memory right after it listens.
#
#   bench/sysbench/startup.sh [--build DIR] [--tables N] [--table-size N] [--runs N]
#                             [--dir PARENT] [--keep] [--reuse DIR]
#
# Loads `sysbench oltp_read_write prepare` once (binary log on, synced per
# commit, as compare.sh runs it), then per run: stops the server cleanly,
# starts it and times it to the first accepted connection; then runs a few
# seconds of oltp_write_only, kills it with SIGKILL and times the next start
# the same way. Everything is removed at the end unless --keep. --reuse DIR
# starts over a directory an earlier --keep run left (its load is skipped and
# it is kept), so two builds can be timed over the same data; --tables and
# --table-size must match its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/release
tables=1
table_size=1000000
runs=3
parent=${TMPDIR:-/tmp}
keep=0
reuse=
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --tables) tables=$2; shift 2 ;;
    --table-size) table_size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --reuse) reuse=$2; keep=1; shift 2 ;;
    -h|--help) sed -n 2,18p "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
binary=$build/brenvik
[[ -x $binary ]] || { echo "no $binary" >&2; exit 1; }
if [[ -n $reuse ]]; then
  [[ -f $reuse/config.ini ]] || { echo "no kept run in $reuse" >&2; exit 1; }
  dir=$(cd "$reuse" && pwd)
else
  dir=$(mktemp -d "$parent/brenvik-startup.XXXXXX")
fi
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -9 "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; fi
  if [[ $keep == 0 ]]; then rm -rf "$dir"; else echo "kept $dir"; fi
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
if [[ -n $reuse ]]; then
  sed -i "s/^port=.*/port=$port/" "$dir/config.ini"
else
  printf '[server]\nport=%s\nbind_address=127.0.0.1\ndata_dir=%s/data\n[binlog]\nenabled=true\nsync_binlog=1\nlog_dir=%s/binlog\n' \
    "$port" "$dir" "$dir" > "$dir/config.ini"
fi
conn=(--mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root --mysql-password=vemq --mysql-db=sbtest)

# Starts the server; sets `elapsed` to the seconds until it accepts a
# connection.
elapsed=
start() {
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir" && exec "$binary" >> stdout.log 2>> stderr.log) &
  pid=$!
  until python3 - "$port" << 'PY' 2> /dev/null
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=0.05)
s.close()
PY
  do
    kill -0 "$pid" 2> /dev/null || { echo "server exited; see $dir/stderr.log" >&2; exit 1; }
    sleep 0.01
  done
  t1=$(date +%s.%N)
  elapsed=$(echo "$t0 $t1" | awk '{printf "%.2f", $2 - $1}')
}
rss_mb() { awk '/VmRSS/ {printf "%d", $2 / 1024}' "/proc/$pid/status"; }
stop_clean() { kill -TERM "$pid"; wait "$pid" || true; pid=; }
stop_kill() { kill -9 "$pid"; wait "$pid" 2> /dev/null || true; pid=; }

echo "start-up of $binary over $tables table(s) x $table_size rows; load average $(cut -d' ' -f1-3 /proc/loadavg)"
start
if [[ -z $reuse ]]; then
  mariadb -h127.0.0.1 -P"$port" -uroot -pvemq -e "CREATE DATABASE sbtest"
  t0=$(date +%s)
  sysbench oltp_read_write "${conn[@]}" --tables="$tables" --table-size="$table_size" prepare > "$dir/prepare.log"
  echo "prepare: $(( $(date +%s) - t0 )) s"
fi
echo "data files $(du -sm "$dir/data" | cut -f1) MB, binary log $(du -sm "$dir/binlog" | cut -f1) MB"
for ((i = 1; i <= runs; ++i)); do
  stop_clean
  start
  echo "run $i: after a clean stop listens in $elapsed s, resident $(rss_mb) MB"
  sysbench oltp_write_only "${conn[@]}" --tables="$tables" --table-size="$table_size" --threads=4 \
    --time=5 run > /dev/null
  stop_kill
  start
  echo "run $i: after kill -9 (5 s of oltp_write_only) listens in $elapsed s, resident $(rss_mb) MB"
done
stop_clean
