#!/usr/bin/env bash
# How long two zuza daemons on one machine take to bring a data set from one
# folder to the other, against cp -a and rsync -a of the same data.
#
#   bench/sync_pair.sh [path/to/zuza]       (default: build/release/src/zuza)
#
# Build the daemon optimised first:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUZA_BUILD_TESTS=OFF
#   ninja -C build/release zuza
#
# Two daemons A and B, each with its own storage and vavo.conf, keep one
# folder of one new secret; each one's only known host is the other's
# loopback port, with LAN search, trackers, relays, port mapping and update
# checks off. Everything runs in a network namespace this script makes
# (unshare -n as root, unshare -rn otherwise), holding only loopback, so no
# packet leaves the machine.
#
# Data sets: one 1 GiB random file; 20,000 random files of 4 KiB in 20
# directories. Each is made outside the folders (not timed), copied with
# cp -a and with rsync -a into fresh directories, then moved into A's folder
# with one rename; the zuza time runs from that rename until B's copy lists
# the same names and sizes and every file's sha256 equals the source's. All
# data lives on one file system with warm caches, and every timed step starts
# after a sync. Output is one table of seconds, and per daemon the CPU seconds
# (user and system) it spent on the data set and its peak resident memory
# while syncing it. The daemons log as a fresh
# install does (a new storage folder starts with full logging), and the wait
# for the peer reads those lines.
#
# Environment:
#   ZUZA_BENCH_DIR      where the scratch dir is made (default: $TMPDIR or /tmp); it needs ~4.5 GiB
#   ZUZA_BENCH_TIMEOUT  seconds one data set may take to reach B before the run fails (default 900)
#   ZUZA_BENCH_SETS     which data sets to run, of "big small" (default: both)
#
# The scratch dir and the daemons' logs are removed on exit; after a failure
# the logs are kept and their location is printed.
set -euo pipefail

if [ -z "${ZUZA_BENCH_IN_NETNS:-}" ]; then
  zuza=${1:-build/release/src/zuza}
  if [ ! -x "$zuza" ]; then
    echo "sync_pair: no zuza binary at $zuza (build it first, or pass its path)" >&2
    exit 2
  fi
  for tool in rsync sha256sum unshare ip; do
    if ! command -v "$tool" >/dev/null; then
      echo "sync_pair: $tool is missing (scripts/deps.sh installs it)" >&2
      exit 2
    fi
  done
  zuza=$(realpath "$zuza")
  if [ "$(id -u)" = 0 ]; then unshare_flags=-n; else unshare_flags=-rn; fi
  ZUZA_BENCH_IN_NETNS=1 exec unshare "$unshare_flags" -- "$BASH" "$(realpath "$0")" "$zuza"
fi

zuza=$1
ip link set lo up

timeout_s=${ZUZA_BENCH_TIMEOUT:-900}
sets=${ZUZA_BENCH_SETS:-big small}
scratch=$(mktemp -d "${ZUZA_BENCH_DIR:-${TMPDIR:-/tmp}}/zuza-sync-bench.XXXXXX")
logs=$(mktemp -d "${ZUZA_BENCH_DIR:-${TMPDIR:-/tmp}}/zuza-sync-bench-logs.XXXXXX")
declare -A daemon_pid=()
failed=1

stop_daemons() {
  local name pid
  for name in "${!daemon_pid[@]}"; do
    pid=${daemon_pid[$name]}
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "sync_pair: daemon $name (pid $pid) did not stop in 30 s on SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    local status=0
    wait "$pid" 2>/dev/null || status=$?
    if [ "$status" != 0 ]; then
      echo "sync_pair: daemon $name ended with status $status on SIGTERM" >&2
      failed=1
    fi
  done
  daemon_pid=()
}

on_exit() {
  local status=$?
  stop_daemons
  rm -rf "$scratch"
  if [ "$failed" = 0 ]; then
    rm -rf "$logs"
  else
    echo "sync_pair: failed; the daemons' logs are in $logs (a.log, b.log)" >&2
    [ "$status" != 0 ] || status=1
  fi
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT TERM

die() {
  echo "sync_pair: $*" >&2
  exit 1
}

now() { echo "$EPOCHREALTIME"; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# A one-shot command still makes a storage folder in its working directory.
secret=$(cd "$scratch" && "$zuza" --generate-secret | head -n 1)
[ ${#secret} = 33 ] || die "zuza --generate-secret gave no secret: $secret"

port_a=47101
port_b=47102

# name, own port, other's port
make_node() {
  local name=$1 port=$2 other=$3
  mkdir -p "$scratch/$name/storage" "$scratch/$name/folder"
  cat >"$scratch/$name/vavo.conf" <<EOF
{
  "device_name": "$name",
  "storage_path": "$scratch/$name/storage",
  "listening_port": $port,
  "use_upnp": false,
  "check_for_updates": false,
  "shared_folders": [{
    "secret": "$secret",
    "dir": "$scratch/$name/folder",
    "search_lan": false,
    "use_tracker": false,
    "use_relay_server": false,
    "known_hosts": ["127.0.0.1:$other"]
  }]
}
EOF
}

start_node() {
  local name=$1
  env -u QUORVIK_VAVO_DEBUG_LOG -u QUORVIK_VAVO_DEBUG_FEATURES \
    "$zuza" --nodaemon --config "$scratch/$name/vavo.conf" >"$logs/$name.log" 2>&1 &
  daemon_pid[$name]=$!
}

# Waits until the log holds a line with every one of the texts; false after
# the given number of seconds.
wait_for_log() {
  local name=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit)) line_filter
  while ((SECONDS < deadline)); do
    kill -0 "${daemon_pid[$name]}" 2>/dev/null || die "daemon $name ended early"
    line_filter=$(cat "$logs/$name.log")
    for text in "$@"; do line_filter=$(grep -F -- "$text" <<<"$line_filter" || true); done
    [ -n "$line_filter" ] && return 0
    sleep 0.2
  done
  return 1
}

# One line per name below the root: kind, path, size (files only).
listing() { (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s\n' \) -o \( -type d -printf 'd %P\n' \) \
  -o -printf '? %P\n' | LC_ALL=C sort); }
hashes() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum); }

make_big() {
  mkdir -p "$1"
  head -c $((1 << 30)) /dev/urandom >"$1/random-1GiB.bin"
}

make_small() {
  local d
  for d in $(seq -w 0 19); do
    mkdir -p "$1/dir$d"
    head -c $((1000 * 4096)) /dev/urandom | (cd "$1/dir$d" && split -b 4096 -a 4 -d - file)
  done
}

# CPU seconds (user + system) a daemon has spent so far.
cpu_seconds() {
  local ticks
  ticks=$(awk '{ print $14 + $15 }' "/proc/${daemon_pid[$1]}/stat")
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
# Starts a daemon's peak resident memory afresh from its present size.
reset_peak_rss() { echo 5 >"/proc/${daemon_pid[$1]}/clear_refs"; }
# A daemon's peak resident memory in MiB since the last reset.
peak_rss_mib() { awk '/^VmHWM:/ { printf "%d", $2 / 1024 }' "/proc/${daemon_pid[$1]}/status"; }

# name, seconds: runs the timed step, prints seconds.
time_copy() {
  local start
  sync
  start=$(now)
  "$@"
  seconds_since "$start"
}

# Moves the data set into A's folder and waits until B's copy is whole.
time_zuza() {
  local set=$1 source=$2 want_list want_hashes start deadline at
  want_list=$(listing "$source")
  want_hashes=$(hashes "$source")
  sync
  start=$(now)
  mv "$source" "$scratch/a/folder/$set"
  deadline=$((SECONDS + timeout_s))
  while ((SECONDS < deadline)); do
    for name in a b; do
      kill -0 "${daemon_pid[$name]}" 2>/dev/null || die "daemon $name ended while syncing $set"
    done
    at=$(now)
    if [ -d "$scratch/b/folder/$set" ] && [ "$(listing "$scratch/b/folder/$set")" = "$want_list" ] &&
      [ "$(hashes "$scratch/b/folder/$set")" = "$want_hashes" ]; then
      awk -v a="$start" -v b="$at" 'BEGIN { printf "%.2f", b - a }'
      return 0
    fi
    sleep 0.2
  done
  local have
  have=$(find "$scratch/b/folder/$set" -type f 2>/dev/null | wc -l)
  die "$set did not reach B whole within $timeout_s s (B has $have files of $(grep -c '^f ' <<<"$want_list"))"
}

make_node a "$port_a" "$port_b"
make_node b "$port_b" "$port_a"
start_node a
start_node b
wait_for_log a 60 "Found peer" "transport:TCP" || die "A found no peer in 60 s"
wait_for_log b 60 "Found peer" "transport:TCP" || die "B found no peer in 60 s"

declare -A label=([big]="1 GiB, 1 file" [small]="80 MiB, 20000 x 4 KiB")
rows=()
for set in $sets; do
  [ -n "${label[$set]:-}" ] || die "no data set called $set (big, small)"
  source="$scratch/source/$set"
  "make_$set" "$source"
  cp_s=$(time_copy cp -a "$source" "$scratch/cp-$set")
  rsync_s=$(time_copy rsync -a "$source/" "$scratch/rsync-$set/")
  declare -A cpu_before=()
  for name in a b; do
    cpu_before[$name]=$(cpu_seconds "$name")
    reset_peak_rss "$name"
  done
  zuza_s=$(time_zuza "$set" "$source")
  daemon_cols=""
  for name in a b; do
    cpu=$(awk -v a="${cpu_before[$name]}" -v b="$(cpu_seconds "$name")" 'BEGIN { printf "%.2f", b - a }')
    daemon_cols+=$(printf ' %10s %10s' "$cpu" "$(peak_rss_mib "$name")")
  done
  rm -rf "$scratch/cp-$set" "$scratch/rsync-$set"
  rows+=("$(printf '%-24s %10s %10s %10s' "${label[$set]}" "$zuza_s" "$cp_s" "$rsync_s")$daemon_cols")
done

printf '%-24s %10s %10s %10s %10s %10s %10s %10s\n' "data set" "zuza s" "cp -a s" "rsync -a s" \
  "A cpu s" "A rss MiB" "B cpu s" "B rss MiB"
printf '%s\n' "${rows[@]}"
failed=0
