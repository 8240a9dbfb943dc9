#!/usr/bin/env bash
# Runs sysbench workloads against a scratch Brenvik server and a scratch
# MariaDB reference server in one run and prints both rates and their ratio;
# or, with --memory, reports the memory a loaded sysbench table takes.
# Usage and options: bench/sysbench/compare.sh --help (also bench/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

usage() {
  cat << 'EOF'
Usage: bench/sysbench/compare.sh [options]

Starts a Brenvik server (a Release build) and MariaDB reference servers
(mariadbd --no-defaults), each on a fresh scratch directory and a free loopback
port, runs each workload on every server in turn and prints the rates and the
ratios Brenvik / reference. The reference runs with its binary log on and
synced per commit (--log-bin --sync-binlog=1), as Brenvik syncs its own; write
workloads also run on a second reference with the binary log off. Everything
started is stopped and removed on exit, also on Ctrl-C.

  --workloads LIST   comma-separated, from: point_select (prepared),
                     point_select_text, insert, update_index, read_only,
                     read_write, write_only, commit_cost, prepare (the time
                     of sysbench's oltp_read_write prepare: multi-row INSERTs,
                     then CREATE INDEX); or all (the default: every one but
                     commit_cost and prepare)
  --threads LIST     thread counts, comma-separated (default 1,8)
  --seconds N        length of each run (default 10)
  --repeat N         runs of each workload and thread count (default 1), the
                     servers taking turns run by run; prints every run and
                     the smallest, median and largest ratio to the synced
                     reference
  --table-size N     rows of each table (default 10000)
  --tables N         tables sysbench loads and uses (default 1)
  --ps-mode MODE     sysbench --db-ps-mode of every workload but point_select
                     and point_select_text: auto (prepared, default) or disable
  --no-binlog-off    skip the reference with the binary log off
  --brenvik-binlog on|off   Brenvik's binary log (default on, synced per commit)
  --perf             record Brenvik with perf during each run; print its top frames
  --perf-call-graph MODE   with --perf, also record call chains (perf record's
                     --call-graph: dwarf in a build without frame pointers; slow)
                     and print the frames with their callees' time
  --memory [ROWS]    instead of workloads: load sysbench's table of ROWS rows
                     (default 1000000) and report resident bytes per row
                     beside the data file's bytes per row
  --massif           with --memory: run Brenvik under valgrind massif and print
                     where its heap is at the peak (slow: use fewer rows)
  --build DIR        Brenvik build directory (default build/release; built when
                     it holds no brenvik)
  --dir DIR          parent of the scratch directory (default $TMPDIR or /tmp;
                     put it on the disk whose syncs you want to measure)
  --ports FROM-TO    loopback ports to pick from (default: any free port)
EOF
}

all_workloads=(point_select point_select_text insert update_index read_only read_write write_only)
workloads=("${all_workloads[@]}")
threads=(1 8)
seconds=10
repeat=1
table_size=10000
tables=1
ps_mode=auto
binlog_off=1
brenvik_binlog=on
use_perf=0
perf_call_graph=
memory_rows=
use_massif=0
build=$root/build/release
parent=${TMPDIR:-/tmp}
ports=

while (($#)); do
  case $1 in
    --workloads)
      if [[ $2 == all ]]; then workloads=("${all_workloads[@]}"); else IFS=, read -ra workloads <<< "$2"; fi
      shift 2 ;;
    --threads) IFS=, read -ra threads <<< "$2"; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --table-size) table_size=$2; shift 2 ;;
    --tables) tables=$2; shift 2 ;;
    --ps-mode) ps_mode=$2; shift 2 ;;
    --no-binlog-off) binlog_off=0; shift ;;
    --brenvik-binlog) brenvik_binlog=$2; shift 2 ;;
    --perf) use_perf=1; shift ;;
    --perf-call-graph) perf_call_graph=$2; shift 2 ;;
    --memory)
      memory_rows=1000000
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then memory_rows=$2; shift; fi
      shift ;;
    --massif) use_massif=1; shift ;;
    --build) build=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --ports) ports=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
done
for w in "${workloads[@]}"; do
  case $w in
    point_select | point_select_text | insert | update_index | read_only | read_write | write_only | commit_cost | prepare) ;;
    *) echo "unknown workload: $w (see --help)" >&2; exit 2 ;;
  esac
done
[[ $repeat =~ ^[1-9][0-9]*$ ]] || { echo "--repeat is a positive number" >&2; exit 2; }
[[ $ps_mode == auto || $ps_mode == disable ]] || { echo "--ps-mode is auto or disable" >&2; exit 2; }
[[ $brenvik_binlog == on || $brenvik_binlog == off ]] || { echo "--brenvik-binlog is on or off" >&2; exit 2; }

# The reference server and sysbench come from Debian's packages.
"$root/scripts/setup.sh" mariadb-server sysbench
if ((use_perf)) && ! command -v perf > /dev/null; then
  echo "--perf needs perf (Debian package linux-perf)" >&2
  exit 2
fi
if ((use_massif)) && ! command -v valgrind > /dev/null; then
  echo "--massif needs valgrind (Debian package valgrind)" >&2
  exit 2
fi
build=$(realpath -m "$build")  # absolute: the server runs in its scratch directory
if [[ ! -x $build/brenvik ]]; then
  echo "no $build/brenvik: building it (Release)"
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
fi

# shellcheck source-path=SCRIPTDIR source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "$parent" "$ports"

# The sysbench connection options of a server.
connection() {
  local name=$1
  case $name in
    brenvik*) echo "--mysql-host=127.0.0.1 --mysql-port=${server_port[$name]} --mysql-user=root --mysql-password=vemq" ;;
    *) echo "--mysql-host=127.0.0.1 --mysql-port=${server_port[$name]} --mysql-user=root" ;;
  esac
}

# Runs sysbench against the server NAME; its output goes to stdout. Fails
# when sysbench fails or outlives its time by a minute (a hung server).
sb() {
  local name=$1 test=$2 limit=$3
  shift 3
  # shellcheck disable=SC2046
  timeout --kill-after=10 "$limit" sysbench "$test" $(connection "$name") --mysql-db=sbtest \
    --tables="$tables" --table-size="$table_size" "$@" 2>&1
}

# Drops and loads the table on the server NAME; reports and fails on an error.
load_table() {
  local name=$1 out
  shift
  if ! out=$(sb "$name" oltp_read_write 3600 cleanup "$@" && sb "$name" oltp_read_write 3600 prepare "$@"); then
    echo "sysbench prepare on $name failed:" >&2
    tail -n 30 <<< "$out" >&2
    return 1
  fi
}

# Restarts the server NAME on a fresh directory when it has died.
revive() {
  local name=$1 pid=${server_pid[$1]:-}
  if [[ -n $pid ]] && kill -0 "$pid" 2> /dev/null; then return 0; fi
  echo "server $name is gone; the end of its error output:" >&2
  tail -n 20 "${server_dir[$name]}/stderr.log" >&2 || true
  unset "server_pid[$name]"
  start_server "$name"
}

start_server() {
  case $1 in
    brenvik) brenvik_start brenvik "$build" "$brenvik_binlog" ;;
    reference) reference_start reference --server-id=1 --log-bin="$servers_root/reference/binlog" --sync-binlog=1 ;;
    reference_nobinlog) reference_start reference_nobinlog --skip-log-bin ;;
  esac
}

# The figure of one workload: queries per second for point selects,
# transactions per second for the others.
metric() {
  case $1 in point_select*) echo qps ;; prepare) echo s ;; *) echo tps ;; esac
}

# The sysbench test and options of a workload.
workload_args() {
  case $1 in
    point_select) echo "oltp_point_select --db-ps-mode=auto" ;;
    point_select_text) echo "oltp_point_select --db-ps-mode=disable" ;;
    *) echo "oltp_$1 --db-ps-mode=$ps_mode" ;;
  esac
}

is_write() {
  case $1 in insert | update_index | read_write | write_only | commit_cost | prepare) return 0 ;; *) return 1 ;; esac
}

declare -A result=() cpu=()
perf_pid=

# Starts perf recording the server NAME into FILE (with --perf, for Brenvik).
perf_start() {
  local name=$1 file=$2
  [[ $name == brenvik ]] && ((use_perf)) || return 0
  local graph=()
  [[ -n $perf_call_graph ]] && graph=(--call-graph "$perf_call_graph")
  perf record -q -F 499 "${graph[@]}" -p "${server_pid[$name]}" -o "$file" > /dev/null 2>&1 &
  perf_pid=$!
  servers_extra_pids+=("$perf_pid")
}

perf_stop() {
  [[ -n $perf_pid ]] || return 0
  kill -INT "$perf_pid" 2> /dev/null || true
  wait "$perf_pid" 2> /dev/null || true
  perf_pid=
}

# The time of sysbench's prepare (the tables dropped first) on a server:
# sets result[NAME] to the seconds it took (or "failed") and cpu[NAME].
prepare_one() {
  local name=$1 out status=0
  local pid=${server_pid[$name]} before after
  if ! out=$(sb "$name" oltp_read_write 3600 cleanup); then
    result[$name]=failed
    echo "  sysbench cleanup on $name failed:" >&2
    tail -n 25 <<< "$out" | sed 's/^/    /' >&2
    return 0
  fi
  before=$(process_ticks "$pid")
  perf_start "$name" "$servers_root/perf-prepare-$tables.data"
  local t0=$EPOCHREALTIME
  out=$(sb "$name" oltp_read_write 7200 prepare) || status=$?
  local t1=$EPOCHREALTIME
  perf_stop
  after=$(process_ticks "$pid")
  cpu[$name]=$(awk -v a="$before" -v b="$after" -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%d%%", (b - a) / hz / (t1 - t0) * 100 }')
  if ((status != 0)); then
    result[$name]=failed
    echo "  sysbench prepare on $name failed (exit status $status); its output:" >&2
    grep -v '^$' <<< "$out" | tail -n 25 | sed 's/^/    /' >&2
    return 0
  fi
  result[$name]=$(awk -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.2f", t1 - t0 }')
}

# One timed run of a workload on a server: sets result[NAME] to the rate (or
# "failed", printing sysbench's output) and cpu[NAME] to the server's use of
# the processors during the run, in percent of one.
run_one() {
  local name=$1 workload=$2 n=$3 out rate
  local -a args
  read -ra args <<< "$(workload_args "$workload")"
  local pid=${server_pid[$name]}
  local before after
  before=$(process_ticks "$pid")
  local t0=$EPOCHREALTIME
  perf_start "$name" "$servers_root/perf-$workload-$n.data"
  local status=0
  out=$(sb "$name" "${args[0]}" $((seconds + 60)) "${args[@]:1}" --threads="$n" --time="$seconds" \
    --report-interval=0 run) || status=$?
  perf_stop
  after=$(process_ticks "$pid")
  cpu[$name]=$(awk -v a="$before" -v b="$after" -v t0="$t0" -v t1="$EPOCHREALTIME" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%d%%", (b - a) / hz / (t1 - t0) * 100 }')
  local key=transactions:
  [[ $(metric "$workload") == qps ]] && key=queries:
  rate=$(awk -v key="$key" '$1 == key { gsub(/\(/, "", $3); print $3 }' <<< "$out")
  if ((status != 0)) || [[ -z $rate ]]; then
    result[$name]=failed
    echo "  sysbench ${args[*]} --threads=$n on $name failed (exit status $status); its output:" >&2
    grep -v '^$' <<< "$out" | tail -n 25 | sed 's/^/    /' >&2
    return 0
  fi
  local errors
  errors=$(awk '$1 == "ignored" && $2 == "errors:" { print $3 }' <<< "$out")
  result[$name]=$(printf '%.0f' "$rate")
  if [[ -n $errors && $errors != 0 ]]; then result[$name]+=" ($errors errors)"; fi
}

ratio() {
  awk -v a="${1%% *}" -v b="${2%% *}" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2fx", a / b; else print "-" }'
}

# The time of BEGIN; INSERT one row; COMMIT and of an empty transaction, with
# 1 and with 200 tables in the database, on each server, through PyMySQL (in
# Python) and MySQLdb (on the C client library). The empty transaction is two
# round trips with nothing to do: BEGIN+INSERT+COMMIT costs at least that
# more than the autocommit INSERT, so a client whose round trips cost more
# shows a larger ratio for the same server.
commit_cost() {
  local name client
  for client in pymysql MySQLdb; do
    for name in "$@"; do
      commit_cost_one "$client" "$name"
    done
  done
}

commit_cost_one() {
  local client=$1 name=$2
  /usr/bin/python3 - "$client" "$name" "${server_port[$name]}" << 'PY'
import importlib, statistics, sys, time
client, name, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
driver = importlib.import_module(client)
c = driver.connect(host="127.0.0.1", port=port, user="root", password="vemq", autocommit=True)
cur = c.cursor()
for tables in (1, 200):
    cur.execute("DROP DATABASE IF EXISTS commitcost")
    cur.execute("CREATE DATABASE commitcost")
    cur.execute("USE commitcost")
    for i in range(tables):
        cur.execute(f"CREATE TABLE t{i} (id INT PRIMARY KEY, v INT)")
    # The three kinds take turns within each round, so a slow spell of the
    # (shared) disk falls on all of them alike; medians, as a few slow
    # syncs would swing a mean.
    rounds = 200
    times = {"txn": [], "empty": [], "auto": []}
    def timed(kind, *statements):
        start = time.perf_counter()
        for statement in statements:
            cur.execute(statement)
        times[kind].append((time.perf_counter() - start) * 1000)
    for i in range(rounds):
        timed("txn", "BEGIN", f"INSERT INTO t0 VALUES ({i}, {i})", "COMMIT")
        timed("empty", "BEGIN", "COMMIT")
        timed("auto", f"INSERT INTO t0 VALUES ({rounds + i}, {i})")
    one_row, empty, autocommit = (statistics.median(times[k]) for k in ("txn", "empty", "auto"))
    print(f"  commit_cost {name} ({client}): {tables:3d} tables: BEGIN+INSERT+COMMIT {one_row:.3f} ms, "
          f"BEGIN+COMMIT {empty:.3f} ms, autocommit INSERT {autocommit:.3f} ms "
          f"(ratio {one_row / autocommit:.2f}; medians of {rounds})")
cur.execute("DROP DATABASE commitcost")
PY
}

# Prints the top frames of the perf profile of one Brenvik run.
perf_summary() {
  local data=$1
  [[ -s $data ]] || return 0
  echo "  perf: Brenvik's top frames (self time)"
  perf report -i "$data" --no-children --sort dso,symbol --percent-limit 1 --stdio 2> /dev/null |
    frames 25 || true
  [[ -n $perf_call_graph ]] || return 0
  echo "  perf: Brenvik's top frames (with callees)"
  perf report -i "$data" --children --sort symbol --percent-limit 5 --stdio -g none 2> /dev/null |
    frames 30 || true
}

# The first N sample lines of a perf report, shortened to fit a terminal.
frames() {
  grep -E '^ +[0-9.]+%' | head -n "$1" | sed -E 's/[ -]*$//' | cut -c1-170 | sed 's/^/   /'
}

benchmark() {
  local need_off=0 w
  for w in "${workloads[@]}"; do is_write "$w" && need_off=$binlog_off; done
  local names=(brenvik reference)
  ((need_off)) && names+=(reference_nobinlog)
  local name
  for name in "${names[@]}"; do start_server "$name"; done
  echo "sysbench $(sysbench --version | awk '{print $2}'), $tables table(s) of $table_size rows, $seconds s per run;" \
    "Brenvik: $build (binary log $brenvik_binlog); reference: $(mariadbd --version | awk '{print $3}')" \
    "with its binary log synced (--log-bin --sync-binlog=1)$( ((need_off)) && echo ', and without binary log (write workloads)')"
  echo "scratch directory: $servers_root; $(nproc) processors; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  local header
  header=$(printf '%-18s %7s %5s %16s %16s %7s %16s %7s %8s %8s' workload threads unit brenvik \
    'ref binlog sync' ratio 'ref binlog off' ratio 'cpu ours' 'cpu ref')
  echo "$header"
  local n
  for w in "${workloads[@]}"; do
    local targets=(brenvik reference)
    if is_write "$w" && ((need_off)); then targets+=(reference_nobinlog); fi
    if [[ $w == commit_cost ]]; then
      for name in "${targets[@]}"; do revive "$name" || true; done
      commit_cost "${targets[@]}"
      continue
    fi
    if [[ $w == prepare ]]; then
      # Seconds: the ratio is the reference's time over Brenvik's, so above
      # 1 is faster here too.
      result=() cpu=()
      for name in "${targets[@]}"; do
        result[$name]=failed
        revive "$name" || continue
        prepare_one "$name"
      done
      local off=- off_ratio=-
      if [[ -n ${result[reference_nobinlog]:-} ]]; then
        off=${result[reference_nobinlog]}
        off_ratio=$(ratio "$off" "${result[brenvik]}")
      fi
      printf '%-18s %7s %5s %16s %16s %7s %16s %7s %8s %8s\n' "$w" 1 s "${result[brenvik]}" \
        "${result[reference]}" "$(ratio "${result[reference]}" "${result[brenvik]}")" "$off" "$off_ratio" \
        "${cpu[brenvik]:--}" "${cpu[reference]:--}"
      if ((use_perf)); then perf_summary "$servers_root/perf-prepare-$tables.data"; fi
      continue
    fi
    for n in "${threads[@]}"; do
      local ratios=() run
      for ((run = 1; run <= repeat; run++)); do
        result=() cpu=()
        # The servers take turns run by run, so a slow spell of the shared
        # disk or processors falls on each of them in turn.
        for name in "${targets[@]}"; do
          result[$name]=failed
          revive "$name" || continue
          # Every run starts from the same freshly loaded table.
          load_table "$name" || continue
          run_one "$name" "$w" "$n"
        done
        local off=- off_ratio=-
        if [[ -n ${result[reference_nobinlog]:-} ]]; then
          off=${result[reference_nobinlog]}
          off_ratio=$(ratio "${result[brenvik]}" "$off")
        fi
        local synced_ratio
        synced_ratio=$(ratio "${result[brenvik]}" "${result[reference]}")
        [[ $synced_ratio == - ]] || ratios+=("${synced_ratio%x}")
        printf '%-18s %7s %5s %16s %16s %7s %16s %7s %8s %8s\n' "$w" "$n" "$(metric "$w")" "${result[brenvik]}" \
          "${result[reference]}" "$synced_ratio" "$off" "$off_ratio" \
          "${cpu[brenvik]:--}" "${cpu[reference]:--}"
        if ((use_perf)); then perf_summary "$servers_root/perf-$w-$n.data"; fi
      done
      if ((repeat > 1 && ${#ratios[@]} > 0)); then
        printf '%s\n' "${ratios[@]}" | sort -n | awk -v w="$w" -v n="$n" '
          { r[NR] = $1 }
          END { printf "  %s at %s threads over %d runs: ratio to the synced reference min %.2fx, median %.2fx, max %.2fx\n",
                  w, n, NR, r[1], (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), r[NR] }'
      fi
    done
  done
}

# Size in bytes of the files under a directory.
dir_bytes() {
  du -sb "$@" 2> /dev/null | awk '{ s += $1 } END { print s + 0 }'
}

# With gdb at hand: has the server NAME hand its free heap back to the
# system (malloc_trim) and prints what stays resident, which tells memory in
# use from memory the allocator keeps after a load.
release_free_heap() {
  local name=$1 before=$2
  command -v gdb > /dev/null || return 0
  gdb -p "${server_pid[$name]}" -batch -ex 'call (int) malloc_trim(0)' > /dev/null 2>&1 || return 0
  local trimmed
  trimmed=$(server_rss "$name") || return 0
  printf '%s: after malloc_trim(0) (through gdb): resident %d MiB, %s bytes per row over the idle server\n' \
    "$name" $((trimmed >> 20)) "$(per_row $((trimmed - before)))"
}

# The resident size of the server NAME; reports and fails when it is gone.
server_rss() {
  local name=$1
  if ! kill -0 "${server_pid[$name]}" 2> /dev/null; then
    echo "server $name is gone; the end of its error output:" >&2
    tail -n 20 "${server_dir[$name]}/stderr.log" >&2 || true
    return 1
  fi
  process_rss "${server_pid[$name]}"
}

per_row() {
  awk -v b="$1" -v r="$memory_rows" 'BEGIN { printf "%.1f", b / r }'
}

memory() {
  local wrapper=()
  if ((use_massif)); then
    wrapper=(valgrind --tool=massif --threshold=0.5 --massif-out-file="$servers_root/massif.out")
  fi
  table_size=$memory_rows
  echo "memory: sysbench's table sbtest1 of $memory_rows rows (with its secondary index k_1)"
  brenvik_start brenvik "$build" "$brenvik_binlog" "${wrapper[@]}"
  reference_start reference --skip-log-bin
  local name
  for name in brenvik reference; do
    local before after t0=$SECONDS
    before=$(server_rss "$name")
    load_table "$name"
    local load_seconds=$((SECONDS - t0))
    after=$(server_rss "$name")
    local delta=$((after - before))
    if [[ $name == brenvik ]]; then
      local tables="${server_dir[$name]}/data/sbtest/tables"
      local dat
      dat=$(dir_bytes "$tables/sbtest1.dat")
      printf 'brenvik: loaded in %d s; resident %d MiB before, %d MiB after: %s bytes per row resident;' \
        "$load_seconds" $((before >> 20)) $((after >> 20)) "$(per_row "$delta")"
      printf ' data file sbtest1.dat %s bytes per row, all table files %s bytes per row\n' \
        "$(per_row "$dat")" "$(per_row "$(dir_bytes "$tables"/sbtest1.*)")"
      ((use_massif)) || release_free_heap brenvik "$before"
      if ((!use_massif)); then
        # After a restart the table is opened from its files: the resident
        # size without what the load left behind.
        server_stop brenvik
        local dir=${server_dir[brenvik]}
        (cd "$dir" && exec "$build/brenvik" > stdout.log 2> stderr.log) &
        server_pid[brenvik]=$!
        servers_await brenvik 3000 "$dir/stderr.log" mariadb -h127.0.0.1 -P"${server_port[brenvik]}" -uroot -pvemq
        mariadb -h127.0.0.1 -P"${server_port[brenvik]}" -uroot -pvemq sbtest -N -e "SELECT COUNT(*) FROM sbtest1" > /dev/null
        local reopened
        reopened=$(server_rss brenvik)
        printf 'brenvik: after a restart and a full read: resident %d MiB, %s bytes per row over the idle server\n' \
          $((reopened >> 20)) "$(per_row $((reopened - before)))"
        release_free_heap brenvik "$before"
      fi
    else
      local ibd
      ibd=$(dir_bytes "${server_dir[$name]}/data/sbtest/sbtest1.ibd")
      printf 'reference: loaded in %d s; resident %d MiB before, %d MiB after: %s bytes per row resident' \
        "$load_seconds" $((before >> 20)) $((after >> 20)) "$(per_row "$delta")"
      printf ' (its buffer pool holds at most 128 MiB); sbtest1.ibd %s bytes per row\n' "$(per_row "$ibd")"
    fi
  done
  if ((use_massif)); then
    server_stop brenvik
    echo "massif: Brenvik's heap at its peak, callers of the allocations to depth 4"
    massif_peak "$servers_root/massif.out" || true
  fi
}

# The allocation tree of the peak snapshot of a massif file, its first levels.
massif_peak() {
  local report peak
  report=$(ms_print --threshold=2 "$1")
  peak=$(grep -oE '[0-9]+ \(peak\)' <<< "$report" | head -n 1 | cut -d' ' -f1)
  awk -v peak="$peak" '
    $1 == peak && $2 ~ /^[0-9,]+$/ { on = 1; print; next }
    on && /^ +n +time/ { exit }
    on && /^[| ]*->/ { match($0, /->/); if (RSTART <= 9) print substr($0, 1, 170) }
    on && /heap allocation functions/ { print substr($0, 1, 170) }' <<< "$report"
}

if [[ -n $memory_rows ]]; then memory; else benchmark; fi
