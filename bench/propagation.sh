#!/usr/bin/env bash
# How long one change made on one daemon's folder takes to show in the
# other's, and where that time goes.
#
#   bench/propagation.sh [path/to/zuza]     (default: build/release/src/zuza)
#
# The pair is set up as bench/pair_lib.sh says (two daemons in a network
# namespace of their own, loopback only). Once both have finished their
# first state exchange, changes are made in A's folder one at a time,
# cycling through four kinds on one file of 1 KiB at a time:
#   new     the file is written (f<n>, 1 KiB of random bytes)
#   append  1 KiB more is appended to it
#   rename  it is renamed (f<n> -> g<n>)
#   delete  it is deleted
# Each is timed from just before the change until B's folder shows it
# (looked at every 20 ms: the name there or gone, the size; then the
# content's sha256 is checked against A's), and the next change follows a
# second later. Each change's stages are read from the two logs afterwards,
# in seconds from the change:
#   A event   A's "fs event for entry" line for the changed path
#   A state   A's first state task run after A event and before B had the
#             entry (when there is none, A's last one before B had it):
#             "StateNotify" (A tells B its state changed) or "VavoState" (A
#             starts a state exchange with B); which one a daemon runs
#             depends on the two peer ids
#   exchange  the last start of a state exchange ("VavoState") before B had
#             the entry, and by which side: the exchange that brought it
#   B entry   B's "got file from remote" line for the path
#   B fetch   B starts the file's transfer (its "TF[...]: created" line), or
#             for a delete B's "has state DELETED, removing local files" line
#   B done    B's "Finished post-download-work for entry" line for the path,
#             or where nothing is fetched its "remote entry job complete"
#             line for the path
# "-" marks a stage whose line was not found. The timers behind the stages
# are printed first, with their defaults read from the source tree beside
# this script. A summary gives median and max per kind and overall.
#
# Environment:
#   ZUZA_BENCH_DIR                    where the scratch dir is made (default: $TMPDIR or /tmp)
#   ZUZA_BENCH_CHANGES                how many changes (default 20)
#   ZUZA_BENCH_STATE_NOTIFY_INTERVAL  state_notify_interval for both daemons (default: the daemon's)
#   ZUZA_BENCH_LOGGING                ordinary (default) or full
#   ZUZA_BENCH_TIMEOUT                seconds one change may take to reach B before the run fails (default 120)
#   ZUZA_BENCH_KEEP_LOGS              1: keep the daemons' logs after a run that went well
set -euo pipefail

bench_name=propagation
bench_dir=$(dirname "$(realpath "$0")")
# shellcheck source=bench/pair_lib.sh
source "$bench_dir/pair_lib.sh"
pair_enter_netns "$0" "$@"

changes=${ZUZA_BENCH_CHANGES:-20}
logging=${ZUZA_BENCH_LOGGING:-ordinary}
timeout_s=${ZUZA_BENCH_TIMEOUT:-120}
[[ $changes =~ ^[1-9][0-9]*$ ]] || die "ZUZA_BENCH_CHANGES is no positive number"
kinds=(new append rename delete)

# Defaults from the source tree; "?" when they are not found there.
# A setting's default: the fifth field of its row (id, identifier, "key",
# kind, default, class).
setting_default() {
  local value
  value=$(awk -F, -v key="\"$1\"" 'index($3, key) { gsub(/ /, "", $5); print $5; exit }' \
    "$bench_dir/../src/settings/setting_table.inc" 2>/dev/null || true)
  echo "${value:-?}"
}
# A constant's value: "constexpr <type> <name> = <value>;" in the file.
constant_value() {
  local value
  value=$(sed -n -E "s/^constexpr [a-z0-9_]+ $2 = ([0-9]+);.*/\1/p" "$bench_dir/../src/$1" 2>/dev/null | head -n 1 || true)
  echo "${value:-?}"
}

print_timers() {
  local notify_default backoff due_span connect
  notify_default=$(setting_default state_notify_interval)
  connect=$(setting_default connect_more_peers_interval)
  backoff=$(constant_value folder_scanner/vavo_folder_scanner_events.cc kMaxBackoff)
  due_span=$(constant_value folder_scanner/vavo_folder_scanner_events.cc kDueSpan)
  echo "timers:"
  echo "  state_notify_interval  ${ZUZA_BENCH_STATE_NOTIFY_INTERVAL:-$notify_default} s (default $notify_default s): a" \
    "peer's state task runs at most once per interval; a local change arms it for the interval's end"
  echo "  scanner                an event is handled at the first once-a-second tick after it is due; a new" \
    "path is due at once; each further event on the path while it waits, or up to $due_span s after it was" \
    "handled, re-arms it: 1 s (or the time since its first event), then double the last delay, at most" \
    "$backoff s. One write of a new file (create, modify, close) thus waits ~2 s, an append soon after it up to" \
    "$backoff s"
  echo "  ConnectMorePeers       every $connect s (connect_more_peers_interval): B starts transfers of files it" \
    "lacks"
}

# The file a change acts on, and what B's folder shows once it arrived:
# the name that must be there with its size, or gone.
change_plan() {
  local index=$1 n=$(($1 / 4))
  kind=${kinds[index % 4]}
  case $kind in
    new) path=f$n present=f$n size=1024 absent="" ;;
    append) path=f$n present=f$n size=2048 absent="" ;;
    rename) path=g$n present=g$n size=2048 absent=f$n ;;
    delete) path=g$n present="" size=0 absent=g$n ;;
  esac
}

make_change() {
  local a=$scratch/a/folder n=$(($1 / 4))
  case $kind in
    new) head -c 1024 /dev/urandom >"$a/f$n" ;;
    append) head -c 1024 /dev/urandom >>"$a/f$n" ;;
    rename) mv "$a/f$n" "$a/g$n" ;;
    delete) rm "$a/g$n" ;;
  esac
}

b_shows_change() {
  local b=$scratch/b/folder
  if [ -n "$present" ]; then
    [ -f "$b/$present" ] && [ "$(stat -c %s "$b/$present" 2>/dev/null)" = "$size" ] || return 1
  fi
  [ -z "$absent" ] || [ ! -e "$b/$absent" ]
}

# Seconds from the change's start to a stage's time, or "-".
offset() { if [ -n "$2" ]; then seconds_between "$1" "$2"; else echo -; fi; }

# The later or earlier (as the first argument says) of two times, either of
# which may be empty, and which one it was (1 or 2), as "time which";
# nothing when both are empty.
pick_time() {
  local which=$1 first=$2 second=$3
  if [ -z "$first" ] && [ -z "$second" ]; then return; fi
  if [ -z "$second" ] || { [ -n "$first" ] &&
    awk -v w="$which" -v a="$first" -v b="$second" 'BEGIN { exit !(w == "later" ? a >= b : a <= b) }'; }; then
    echo "$first 1"
  else
    echo "$second 2"
  fi
}

# Reads one change's stages from the logs; prints its row's stage columns.
stages() {
  local start=$1 until=$2 a_log=$pair_logs/a.log b_log=$pair_logs/b.log
  local a_path=$scratch/a/folder/$path b_path=$scratch/b/folder/$path
  local a_event b_entry to a_state a_task="-" exchange by="-" b_fetch b_done pick
  a_event=$(log_line_time first "$a_log" "$start" "" "fs event for entry \"$a_path\"")
  b_entry=$(log_line_time first "$b_log" "$start" "" "got file from remote: \"$path\"")
  to=${b_entry:-$until}
  # A's first state task run after its event and before B had the entry
  # (else its last one before that: one armed earlier may carry the change),
  # and the last start of a state exchange ("VavoState", on either side)
  # before B had it: the one that brought the change.
  pick=""
  if [ -n "$a_event" ]; then
    pick=$(pick_time earlier "$(log_line_time first "$a_log" "$a_event" "$to" 'ScheduledTask: "StateNotify" invoked')" \
      "$(log_line_time first "$a_log" "$a_event" "$to" 'ScheduledTask: "VavoState" invoked')")
  fi
  [ -n "$pick" ] ||
    pick=$(pick_time later "$(log_line_time last "$a_log" "$start" "$to" 'ScheduledTask: "StateNotify" invoked')" \
      "$(log_line_time last "$a_log" "$start" "$to" 'ScheduledTask: "VavoState" invoked')")
  a_state=${pick% *}
  [ -z "$pick" ] || if [ "${pick#* }" = 1 ]; then a_task=StateNotify; else a_task=VavoState; fi
  pick=$(pick_time later "$(log_line_time last "$a_log" "$start" "$to" 'ScheduledTask: "VavoState" invoked')" \
    "$(log_line_time last "$b_log" "$start" "$to" 'ScheduledTask: "VavoState" invoked')")
  exchange=${pick% *}
  [ -z "$pick" ] || if [ "${pick#* }" = 1 ]; then by=A; else by=B; fi
  local from=${b_entry:-$start}
  if [ "$kind" = delete ]; then
    b_fetch=$(log_line_time first "$b_log" "$from" "" "remote entry job for path \"$b_path\" has state DELETED")
    b_done=$(log_line_time first "$b_log" "$from" "" "remote entry job complete for entry (result = 1) \"\"$path\"\"")
  else
    # A transfer that starts after B showed the change is not this one's
    # (a rename done in place, say): the entry job ends it then.
    b_fetch=$(log_line_time first "$b_log" "$from" "$until" "][$b_path]: created")
    if [ -n "$b_fetch" ]; then
      b_done=$(log_line_time first "$b_log" "$from" "" "Finished post-download-work for entry" "\"path\":\"$b_path\"")
    else
      b_done=$(log_line_time first "$b_log" "$from" "" "remote entry job complete for entry (result = 1) \"\"$path\"\"")
    fi
  fi
  printf ' %8s %8s %-11s %8s %-2s %8s %8s %8s' "$(offset "$start" "$a_event")" "$(offset "$start" "$a_state")" \
    "$a_task" "$(offset "$start" "$exchange")" "$by" "$(offset "$start" "$b_entry")" "$(offset "$start" "$b_fetch")" \
    "$(offset "$start" "$b_done")"
}

pair_init
pair_make "$logging"
pair_start a b
wait_for_pair

print_timers
declare -a totals=() starts=() ends=() kinds_done=() paths=()
for ((i = 0; i < changes; ++i)); do
  change_plan "$i"
  start=$(now)
  make_change "$i"
  deadline=$((SECONDS + timeout_s))
  until b_shows_change; do
    ((SECONDS < deadline)) || die "change $((i + 1)) ($kind $path) did not reach B within $timeout_s s"
    pair_check_running "during change $((i + 1))"
    sleep 0.02
  done
  end=$(now)
  if [ -n "$present" ] &&
    [ "$(sha256sum <"$scratch/b/folder/$present")" != "$(sha256sum <"$scratch/a/folder/$present")" ]; then
    die "change $((i + 1)) ($kind $path): B's $present differs from A's"
  fi
  totals+=("$(seconds_between "$start" "$end")")
  starts+=("$start") ends+=("$end") kinds_done+=("$kind") paths+=("$path")
  sleep 1
done
# The last lines may still be on their way to the logs.
sleep 1

printf '%3s %-7s %-5s %8s %8s %8s %-11s %8s %-2s %8s %8s %8s\n' "#" kind path "B has it" "A event" "A state" \
  "A task" "exchange" by "B entry" "B fetch" "B done"
for ((i = 0; i < changes; ++i)); do
  kind=${kinds_done[i]} path=${paths[i]}
  printf '%3d %-7s %-5s %8s%s\n' $((i + 1)) "$kind" "$path" "${totals[i]}" "$(stages "${starts[i]}" "${ends[i]}")"
done

echo
printf '%-8s %7s %8s %8s\n' kind changes "median s" "max s"
summary() {
  local name=$1
  shift
  printf '%s\n' "$@" | sort -n | awk -v name="$name" '
    { v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-8s %7d %8.2f %8.2f\n", name, NR, m, v[NR] }'
}
for kind in "${kinds[@]}"; do
  picked=()
  for ((i = 0; i < changes; ++i)); do [ "${kinds_done[i]}" != "$kind" ] || picked+=("${totals[i]}"); done
  [ ${#picked[@]} = 0 ] || summary "$kind" "${picked[@]}"
done
summary all "${totals[@]}"
pair_done
