#!/usr/bin/env bash
# How long two zuza daemons on one machine take to bring a data set from one
# folder to the other, over TCP and over each datagram transport asked for,
# against rsync -a of the same data.
#
#   bench/sync_pair.sh [path/to/zuza [transport...]]
#
# The binary defaults to build/release/src/zuza; the transports, of "utp
# utp2 utp3", to all three. Every measurement is made once with the pair's
# tunnels limited to TCP ("tunnel_protocols": "tcp") and once per transport
# given, limited to it (utp3 with "net.enable_utp3" on), in the same run;
# "tcp" alone as the transport measures over TCP only.
#
# Build the daemon optimised first:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUZA_BUILD_TESTS=OFF
#   ninja -C build/release zuza
#
# The pair (two daemons in a network namespace of their own, loopback only)
# is set up as bench/pair_lib.sh says; every measurement has a new pair.
#
# Data sets: "big", one 1 GiB random file; "small", 20,000 random files of
# 4 KiB in 20 directories; "many", 100,000 random files of 1 KiB in 1,000
# directories. Each is made outside the folders (not timed) and copied with
# rsync -a into a fresh directory. Then, per logging mode, two times:
#   start to synced   the data lies in A's folder before both daemons start;
#                     from their start until B holds it all. It includes A's
#                     indexing and the state exchanges' waits: the first
#                     runs once the daemons find each other, and what A has
#                     not indexed by then waits for the next one (up to
#                     state_notify_interval later).
#   added to running  both daemons up, connected and done with their first
#                     state exchange; the data moved into A's folder with
#                     one rename; from that rename until B holds it all.
# B holds it all when its copy lists the same names and sizes and every
# file's sha256 equals the source's (looked at every 0.2 s). Beside each
# time, per daemon: the CPU seconds (user and system), the peak resident
# memory and the page faults (minor and major, all its threads) over the
# measured span (for "start to synced" since its start).
# A second table splits each measurement by B's log: from its first entry
# from A ("got N files from remote") to its first finished file (the state
# sync's entries taken in), the transfer from the first finished file to
# the last, in files per second, and B's CPU per file of the set.
# With ZUZA_BENCH_IDLE=1, after the last measurement of a data set under a
# logging mode (per transport) the pair, holding the data, is left alone for
# ZUZA_BENCH_IDLE_SECONDS and each daemon's CPU use over that span is shown
# (percent of one core).
#
# Logging modes (the log mask in each storage folder's debug.txt):
#   ordinary  80000000, what the daemon logs once debug logging is off
#   full      FFFFFFFF, what a new storage folder starts with
# All data lives on one file system with warm caches, and every timed step
# starts after a sync. Output is one table of seconds.
#
# Environment:
#   ZUZA_BENCH_DIR           where the scratch dir is made (default: $TMPDIR or /tmp); with the default
#                            sizes it needs ~4 GiB: three copies of the big set (the source, A's and
#                            B's), or for the many set three copies of ~400 MiB on disk and the pair's
#                            logs, ~1.7 GB at 100,000 files (removed after each pair unless
#                            ZUZA_BENCH_KEEP_LOGS=1, when every pair's stay)
#   ZUZA_BENCH_TIMEOUT       seconds one data set may take to reach B before the run fails (default 1800)
#   ZUZA_BENCH_SETS          which data sets, of "big small many" (default: all three)
#   ZUZA_BENCH_MODES         which times, of "start running" (default: both)
#   ZUZA_BENCH_LOGGING       which logging modes, of "ordinary full" (default: both)
#   ZUZA_BENCH_IDLE          1 (default) or 0: measure the idle pair after a data set's last sync
#   ZUZA_BENCH_IDLE_SECONDS  how long (default 60)
#   ZUZA_BENCH_IDLE_THREADS  1: also print each daemon's threads' wake-ups per second over the idle span
#                            (bench/thread_wakeups.sh), to standard error
#   ZUZA_BENCH_IDLE_AFTER    seconds to wait between the sync and the idle span (default 0): B holds the
#                            data before it has finished its own work on the files it received (some
#                            seconds for 20,000 files), which the span otherwise counts
#   ZUZA_BENCH_BIG_MIB       the big file's size in MiB (default 1024)
#   ZUZA_BENCH_SMALL_FILES   the small set's file count, a multiple of 20 (default 20000)
#   ZUZA_BENCH_MANY_FILES    the many set's file count, a multiple of 100 (default 100000)
#   ZUZA_BENCH_STATE_NOTIFY_INTERVAL  state_notify_interval for both daemons (default: the daemon's)
#   ZUZA_BENCH_KEEP_LOGS              1: keep the daemons' logs after a run that went well
#   ZUZA_BENCH_SETTINGS               a JSON object of global settings for both daemons (pair_lib.sh)
#   ZUZA_BENCH_PROFILES      which setting profiles, of "defaults light" (default: defaults), each
#                            measurement made once per profile, one after the other:
#                              defaults  the daemon's own settings
#                              light     the memory-light ones, on both daemons:
#                                        {"diskio_cache_limit": 64, "peer_max_queue": 16777216}
#                            (ZUZA_BENCH_SETTINGS applies to both, written before the profile's)
#   ZUZA_BENCH_ROUNDS        how many times each measurement is made (default 1), the profiles
#                            alternating within a round, one row per measurement
#
# The scratch dir and the daemons' logs are removed on exit; after a failure
# the logs are kept and their location is printed.
set -euo pipefail

bench_name=sync_pair
# shellcheck source=bench/pair_lib.sh
source "$(dirname "$(realpath "$0")")/pair_lib.sh"
pair_tools+=(rsync)
pair_enter_netns "$0" "$@"
shift
requested=("$@")
[ ${#requested[@]} -gt 0 ] || requested=(utp utp2 utp3)
transports=(tcp)
for transport in "${requested[@]}"; do
  case $transport in
    tcp) ;;
    utp | utp2 | utp3) transports+=("$transport") ;;
    *) die "no datagram transport called $transport (utp, utp2, utp3)" ;;
  esac
done

timeout_s=${ZUZA_BENCH_TIMEOUT:-1800}
sets=${ZUZA_BENCH_SETS:-big small many}
modes=${ZUZA_BENCH_MODES:-start running}
loggings=${ZUZA_BENCH_LOGGING:-ordinary full}
idle=${ZUZA_BENCH_IDLE:-1}
idle_s=${ZUZA_BENCH_IDLE_SECONDS:-60}
idle_threads=${ZUZA_BENCH_IDLE_THREADS:-0}
idle_after=${ZUZA_BENCH_IDLE_AFTER:-0}
[[ $idle_after =~ ^[0-9]+$ ]] || die "ZUZA_BENCH_IDLE_AFTER is no number of seconds"
bench_dir=$(dirname "$(realpath "$0")")
big_mib=${ZUZA_BENCH_BIG_MIB:-1024}
small_files=${ZUZA_BENCH_SMALL_FILES:-20000}
many_files=${ZUZA_BENCH_MANY_FILES:-100000}
((small_files % 20 == 0 && small_files > 0)) || die "ZUZA_BENCH_SMALL_FILES must be a positive multiple of 20"
((many_files % 100 == 0 && many_files > 0)) || die "ZUZA_BENCH_MANY_FILES must be a positive multiple of 100"
for mode in $modes; do
  case $mode in start | running) ;; *) die "no mode called $mode (start, running)" ;; esac
done
for logging in $loggings; do
  [ -n "${pair_log_mask[$logging]:-}" ] || die "no logging mode called $logging (ordinary, full)"
done
declare -A profile_settings=(
  [defaults]=""
  [light]='{"diskio_cache_limit": 64, "peer_max_queue": 16777216}'
)
profiles=${ZUZA_BENCH_PROFILES:-defaults}
for profile in $profiles; do
  [ -n "${profile_settings[$profile]+set}" ] || die "no settings profile called $profile (defaults, light)"
done
rounds=${ZUZA_BENCH_ROUNDS:-1}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ZUZA_BENCH_ROUNDS must be a positive number"

pair_init

make_big() {
  mkdir -p "$1"
  head -c $((big_mib << 20)) /dev/urandom >"$1/random-${big_mib}MiB.bin"
}

# Files of the given size, split from one random stream per directory.
make_files() {
  local root=$1 dirs=$2 per_dir=$3 size=$4 d
  for d in $(seq -w 0 $((dirs - 1))); do
    mkdir -p "$root/dir$d"
    head -c $((per_dir * size)) /dev/urandom | (cd "$root/dir$d" && split -b "$size" -a 5 -d - file)
  done
}
make_small() { make_files "$1" 20 $((small_files / 20)) 4096; }
make_many() { make_files "$1" $((many_files / 100)) 100 1024; }

size_text() {
  awk -v b="$1" 'BEGIN { if (b >= 2^30) printf "%.4g GiB", b / 2^30; else if (b >= 2^20) printf "%.4g MiB", b / 2^20;
    else printf "%.4g KiB", b / 2^10 }'
}

declare -A label=(
  [big]="$(size_text $((big_mib << 20))), 1 file"
  [small]="$(size_text $((small_files * 4096))), $small_files x 4 KiB"
  [many]="$(size_text $((many_files * 1024))), $many_files x 1 KiB"
)
declare -A mode_label=([start]="start to synced" [running]="added to running")

# Waits until B's copy of the set equals the source's listing and hashes;
# prints the seconds from the given start to the poll that saw it so.
wait_for_b() {
  local set=$1 want_list=$2 want_hashes=$3 start=$4 deadline at
  deadline=$((SECONDS + timeout_s))
  while ((SECONDS < deadline)); do
    pair_check_running "while syncing $set"
    at=$(now)
    # The listing is cheap; the hashes are read only once it matches.
    if [ -d "$scratch/b/folder/$set" ] && [ "$(listing "$scratch/b/folder/$set")" = "$want_list" ] &&
      [ "$(hashes "$scratch/b/folder/$set")" = "$want_hashes" ]; then
      seconds_between "$start" "$at"
      return 0
    fi
    sleep 0.2
  done
  local have
  have=$(find "$scratch/b/folder/$set" -type f 2>/dev/null | wc -l)
  die "$set did not reach B whole within $timeout_s s (B has $have files of $(grep -c '^f ' <<<"$want_list"))"
}

# Sets zuza_s, and cpu_s, rss_mib and faults per daemon, for one measurement over
# the transport; the pair is left running. The staged copy of the set ends in A's folder; B's
# must match want_list and want_hashes.
declare -A cpu_s=() rss_mib=() faults=()
# Sets intake_s, transfer_s and transfer_rate from B's log of the pair ("-"
# where the log lacks the lines).
intake_s=- transfer_s=- transfer_rate=-
log_phases() {
  local files=$1 b_log="$pair_logs/b.log" first_entry first_done last_done
  intake_s=- transfer_s=- transfer_rate=-
  first_entry=$(log_line_time first "$b_log" 0 "" "files from remote (")
  first_done=$(log_line_time first "$b_log" 0 "" "Finished downloading file")
  last_done=$(log_line_time last "$b_log" 0 "" "Finished downloading file")
  [ -n "$first_entry" ] && [ -n "$first_done" ] || return 0
  intake_s=$(seconds_between "$first_entry" "$first_done")
  transfer_s=$(seconds_between "$first_done" "$last_done")
  transfer_rate=$(awk -v n="$files" -v s="$transfer_s" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "-" }')
}

measure() {
  local set=$1 logging=$2 mode=$3 transport=$4 staged=$5 start name
  declare -A cpu_before=([a]=0 [b]=0) faults_before=([a]=0 [b]=0)
  pair_make "$logging" "$transport"
  if [ "$mode" = start ]; then
    mv "$staged" "$scratch/a/folder/$set"
    sync
    start=$(now)
    pair_start a b
  else
    pair_start a b
    wait_for_pair
    for name in a b; do
      cpu_before[$name]=$(cpu_seconds "$name")
      faults_before[$name]=$(page_faults "$name")
      reset_peak_rss "$name"
    done
    sync
    start=$(now)
    mv "$staged" "$scratch/a/folder/$set"
  fi
  zuza_s=$(wait_for_b "$set" "$want_list" "$want_hashes" "$start")
  for name in a b; do
    cpu_s[$name]=$(awk -v a="${cpu_before[$name]}" -v b="$(cpu_seconds "$name")" 'BEGIN { printf "%.2f", b - a }')
    rss_mib[$name]=$(peak_rss_mib "$name")
    faults[$name]=$(($(page_faults "$name") - faults_before[$name]))
  done
  log_phases "$(grep -c '^f ' <<<"$want_list")"
}

# Prints each daemon's CPU use over the idle span, percent of one core;
# with ZUZA_BENCH_IDLE_THREADS=1 each daemon's threads' wake-ups over the
# span go to standard error (bench/thread_wakeups.sh).
measure_idle() {
  local name start_cpu
  declare -A before=() threads=()
  sleep "$idle_after"
  for name in a b; do before[$name]=$(cpu_seconds "$name"); done
  if [ "$idle_threads" = 1 ]; then
    for name in a b; do
      threads[$name]=$(mktemp "$scratch/threads.XXXXXX")
      "$bench_dir/thread_wakeups.sh" "${daemon_pid[$name]}" "$idle_s" >"${threads[$name]}" &
    done
  fi
  sleep "$idle_s"
  if [ "$idle_threads" = 1 ]; then
    wait
    for name in a b; do
      echo "$bench_name: daemon $name's threads over the idle ${idle_s} s ($current_row):" >&2
      cat "${threads[$name]}" >&2
    done
  fi
  pair_check_running "while idle"
  for name in a b; do
    start_cpu=${before[$name]}
    awk -v a="$start_cpu" -v b="$(cpu_seconds "$name")" -v s="$idle_s" 'BEGIN { printf " %8.2f", (b - a) * 100 / s }'
  done
}

row_format='%-28s %-9s %-17s %-9s %-8s %9s %10s %8s %9s %9s %8s %9s %9s'
phase_format='%-28s %-9s %-17s %-9s %-8s %10s %11s %12s %13s'
rows=() phase_rows=()
for set in $sets; do
  [ -n "${label[$set]:-}" ] || die "no data set called $set (big, small, many)"
  source="$scratch/source/$set"
  "make_$set" "$source"
  want_list=$(listing "$source")
  want_hashes=$(hashes "$source")
  sync
  start=$(now)
  rsync -a "$source/" "$scratch/rsync-$set/"
  rsync_s=$(seconds_between "$start")
  rm -rf "$scratch/rsync-$set"
  for logging in $loggings; do
    last_mode=${modes##* }
    for mode in $modes; do
      for transport in "${transports[@]}"; do
        for _ in $(seq "$rounds"); do
          for profile in $profiles; do
            rm -rf "$scratch/staged"
            mkdir -p "$scratch/staged"
            cp -a "$source" "$scratch/staged/$set"
            pair_settings=${profile_settings[$profile]}
            measure "$set" "$logging" "$mode" "$transport" "$scratch/staged/$set"
            idle_cols=$(printf ' %8s %8s' - -)
            current_row="$set $logging $mode $transport $profile"
            if [ "$idle" = 1 ] && [ "$mode" = "$last_mode" ]; then idle_cols=$(measure_idle); fi
            pair_end
            # shellcheck disable=SC2059 # the format is the table's
            rows+=("$(printf "$row_format" "${label[$set]}" "$logging" "${mode_label[$mode]}" "$transport" \
              "$profile" "$zuza_s" "$rsync_s" "${cpu_s[a]}" "${rss_mib[a]}" "${faults[a]}" "${cpu_s[b]}" \
              "${rss_mib[b]}" "${faults[b]}")$idle_cols")
            # shellcheck disable=SC2059
            phase_rows+=("$(printf "$phase_format" "${label[$set]}" "$logging" "${mode_label[$mode]}" "$transport" \
              "$profile" "$intake_s" "$transfer_s" "$transfer_rate" \
              "$(awk -v c="${cpu_s[b]}" -v n="$(grep -c '^f ' <<<"$want_list")" 'BEGIN { printf "%.3f", c * 1000 / n }')")")
          done
        done
      done
    done
  done
  rm -rf "$source"
done

# shellcheck disable=SC2059
printf "$row_format %8s %8s\n" "data set" "logging" "measure" "transport" "settings" "zuza s" "rsync -a s" "A cpu s" \
  "A rss MiB" "A faults" "B cpu s" "B rss MiB" "B faults" "A idle %" "B idle %"
printf '%s\n' "${rows[@]}"
[ "$idle" != 1 ] || echo "idle %: each daemon's CPU use (percent of one core) over the ${idle_s} s after the row's sync"
echo
# shellcheck disable=SC2059
printf "$phase_format\n" "data set" "logging" "measure" "transport" "settings" "intake s" "transfer s" "transfer f/s" \
  "B cpu ms/file"
printf '%s\n' "${phase_rows[@]}"
echo "intake s: B's first entry from A to its first finished file; transfer: its first finished file to its last"
pair_done
