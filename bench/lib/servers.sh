# shellcheck shell=bash disable=SC2034,SC2086
# Scratch servers for the benchmark scripts: a Brenvik server of a build
# directory and a MariaDB reference server, each in its own directory under
# one scratch root, on a free loopback port. Sourced, never run:
#
#   source bench/lib/servers.sh
#   servers_init [parent dir] [port range "FROM-TO"]   # scratch root, exit/Ctrl-C cleanup
#   brenvik_start NAME BUILD_DIR [binlog on|off] [wrapper...]
#   reference_start NAME [mariadbd options...]
#   server_stop NAME
#
# After a start, server_port[NAME], server_pid[NAME] and server_dir[NAME] hold
# the server's port, process id and directory. A server that does not answer
# within its start time is reported (its error output) and the start fails.
# Every server still running and the scratch root are removed when the script
# ends, also on Ctrl-C or SIGTERM.

declare -gA server_port=() server_pid=() server_dir=()
servers_root=
servers_ports=
servers_used_ports=" "
servers_extra_pids=()

servers_cleanup() {
  local name
  for name in "${!server_pid[@]}"; do server_stop "$name"; done
  local p
  for p in "${servers_extra_pids[@]}"; do
    kill "$p" 2> /dev/null || true
    wait "$p" 2> /dev/null || true
  done
  if [[ -n $servers_root && -d $servers_root ]]; then rm -rf "$servers_root"; fi
}

servers_init() {
  local parent=${1:-${TMPDIR:-/tmp}}
  servers_ports=${2:-}
  mkdir -p "$parent"
  servers_root=$(mktemp -d "$parent/brenvik-bench.XXXXXX")
  trap servers_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Prints a loopback TCP port nobody listens on: one of the range given to
# servers_init, else one the kernel hands out.
servers_free_port() {
  /usr/bin/python3 - "$servers_ports" "$servers_used_ports" << 'PY'
import socket, sys
spec, used = sys.argv[1], set(sys.argv[2].split())
def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False
if spec:
    low, high = (int(x) for x in spec.split("-"))
    for port in range(low, high + 1):
        if str(port) not in used and free(port):
            print(port)
            sys.exit(0)
    sys.exit("no free port in " + spec)
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1])
PY
}

# Waits until a client of the server NAME can create database sbtest.
servers_await() {
  local name=$1 tries=$2 log=$3
  shift 3
  local i
  for ((i = 0; i < tries; i++)); do
    if "$@" -e "CREATE DATABASE IF NOT EXISTS sbtest" > /dev/null 2>&1; then return 0; fi
    if ! kill -0 "${server_pid[$name]}" 2> /dev/null; then break; fi
    sleep 0.2
  done
  echo "server $name did not start; the end of its error output:" >&2
  tail -n 30 "$log" >&2
  server_stop "$name"
  return 1
}

# Starts a Brenvik server (the brenvik binary of BUILD_DIR) on a fresh data
# directory; its binary log on (synced per commit, the default here) or off.
# Words after the binlog setting run it (e.g. strace -f, valgrind ...).
brenvik_start() {
  local name=$1 build=$2 binlog=${3:-on}
  shift 3 || shift $#
  local dir="$servers_root/$name" port
  port=$(servers_free_port) || return 1
  servers_used_ports+="$port "
  rm -rf "$dir"
  mkdir -p "$dir"
  local enabled=false
  [[ $binlog == on ]] && enabled=true
  printf '[server]\nport=%s\nbind_address=127.0.0.1\ndata_dir=%s/data\n[binlog]\nenabled=%s\nsync_binlog=1\nlog_dir=%s/binlog\n' \
    "$port" "$dir" "$enabled" "$dir" > "$dir/config.ini"
  (cd "$dir" && exec "$@" "$build/brenvik" > stdout.log 2> stderr.log) &
  server_pid[$name]=$!
  server_port[$name]=$port
  server_dir[$name]=$dir
  servers_await "$name" 600 "$dir/stderr.log" mariadb -h127.0.0.1 -P"$port" -uroot -pvemq
}

# Starts mariadbd without any option file on a fresh data directory; the
# options given are added (e.g. --log-bin=... --sync-binlog=1).
reference_start() {
  local name=$1
  shift
  local dir="$servers_root/$name" port
  port=$(servers_free_port) || return 1
  servers_used_ports+="$port "
  rm -rf "$dir"
  mkdir -p "$dir/data"
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
      > "$dir/install.log" 2>&1; then
    echo "mariadb-install-db failed:" >&2
    tail -n 30 "$dir/install.log" >&2
    return 1
  fi
  local user=()
  [[ $(id -u) == 0 ]] && user=(--user=root)
  mariadbd --no-defaults "${user[@]}" --datadir="$dir/data" --socket="$dir/s" --port="$port" \
    --bind-address=127.0.0.1 --skip-grant-tables --skip-name-resolve --pid-file="$dir/pid" \
    "$@" > "$dir/stdout.log" 2> "$dir/stderr.log" &
  server_pid[$name]=$!
  server_port[$name]=$port
  server_dir[$name]=$dir
  servers_await "$name" 300 "$dir/stderr.log" mariadb -h127.0.0.1 -P"$port" -uroot
}

# Stops the server NAME (SIGTERM, then SIGKILL after 30 seconds) and forgets it.
server_stop() {
  local name=$1 pid=${server_pid[$1]:-}
  [[ -z $pid ]] && return 0
  # A wrapper (strace, valgrind) runs the server as its child: stop both.
  local children
  children=$(pgrep -P "$pid" 2> /dev/null || true)
  kill $children "$pid" 2> /dev/null || true
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL $children "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  unset "server_pid[$name]"
}

# Resident set size of a process in bytes.
process_rss() {
  awk '/^VmRSS:/ { print $2 * 1024 }' "/proc/$1/status"
}

# Processor time a process has used so far, in clock ticks.
process_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2> /dev/null || echo 0
}
