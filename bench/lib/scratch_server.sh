# Sourced by the sysbench scripts: starts the Brenvik server of build
# directory "$build" on port "$port" in a fresh scratch directory, removes it
# all on exit, and waits until the server answers and database sbtest exists.
# Sets "$work" (the scratch directory) and "$pid" (the server).
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
printf '[server]\nport=%s\nbind_address=127.0.0.1\ndata_dir=%s/data\n[binlog]\nlog_dir=%s/binlog\n' \
  "$port" "$work" "$work" > "$work/config.ini"
(cd "$work" && exec "$build/brenvik" > stdout.log 2> stderr.log) &
pid=$!
ready=0
for _ in $(seq 1 50); do
  if mariadb -h127.0.0.1 -P"$port" -uroot -pvemq -e "CREATE DATABASE IF NOT EXISTS sbtest" 2>/dev/null; then
    ready=1
    break
  fi
  sleep 0.2
done
if [[ $ready != 1 ]]; then
  echo "the server did not start; its stderr:" >&2
  cat "$work/stderr.log" >&2
  exit 1
fi
