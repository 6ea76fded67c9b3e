# shellcheck shell=bash
# shellcheck disable=SC2154 # bench_name is the sourcing script's
# The setup the two-daemon benchmarks share (sync_pair.sh, propagation.sh,
# rescan_insert.sh); sourced, not run.
#
# Two daemons A and B, each with its own storage and vavo.conf, keep one
# folder of one new secret; each one's only known host is the other's
# loopback port, with LAN search, trackers, relays, port mapping and update
# checks off. Everything runs in a network namespace the script makes
# (unshare -n as root, unshare -rn otherwise), holding only loopback, so no
# packet leaves the machine.
#
# The sourcing script sets bench_name, then calls
#   pair_enter_netns "$0" "$@"     (the first argument: the zuza binary)
# which re-runs it inside the namespace with the binary's absolute path as
# $1 and the other arguments after it, and there pair_init. Environment the library reads:
#   ZUZA_BENCH_DIR                    where the scratch and log dirs are made (default: $TMPDIR or /tmp)
#   ZUZA_BENCH_KEEP_LOGS              1: keep the daemons' logs after a run that went well, and say where
#   ZUZA_BENCH_STATE_NOTIFY_INTERVAL  seconds, written as both daemons' global "state_notify_interval"
#                                     (default: none written, the daemon's own default)
#   ZUZA_BENCH_SETTINGS               a JSON object of global settings written into both daemons'
#                                     vavo.conf, e.g. '{"diskio_cache_limit": 64, "peer_max_queue": 16777216}'
#                                     (default: none); a script may add its own per pair (pair_settings)
#
# The script calls pair_done once all went well. The scratch dir is removed
# on exit; the daemons' logs are removed too unless the run failed (no
# pair_done, or a daemon ended with an error), when their place is printed.

# The tools every one of these benchmarks needs; a script adds its own.
pair_tools=(sha256sum unshare ip find awk)

# Re-runs the script in a namespace of its own; inside it, brings up
# loopback and sets zuza to the binary.
pair_enter_netns() {
  local script=$1
  shift
  if [ -z "${ZUZA_BENCH_IN_NETNS:-}" ]; then
    local binary=${1:-build/release/src/zuza} tool flags
    if [ ! -x "$binary" ]; then
      echo "$bench_name: no zuza binary at $binary (build it first, or pass its path)" >&2
      exit 2
    fi
    for tool in "${pair_tools[@]}"; do
      if ! command -v "$tool" >/dev/null; then
        echo "$bench_name: $tool is missing (scripts/deps.sh installs it)" >&2
        exit 2
      fi
    done
    if [ "$(id -u)" = 0 ]; then flags=-n; else flags=-rn; fi
    ZUZA_BENCH_IN_NETNS=1 exec unshare "$flags" -- "$BASH" "$(realpath "$script")" "$(realpath "$binary")" "${@:2}"
  fi
  zuza=$1
  ip link set lo up
}

die() {
  echo "$bench_name: $*" >&2
  exit 1
}

now() { echo "$EPOCHREALTIME"; }
# Seconds from the first time stamp to the second (default: now), 2 decimals.
seconds_between() { awk -v a="$1" -v b="${2:-$(now)}" 'BEGIN { printf "%.2f", b - a }'; }

declare -A daemon_pid=()
pair_failed=1
pair_daemon_error=0
pair_count=0

pair_init() {
  local base=${ZUZA_BENCH_DIR:-${TMPDIR:-/tmp}}
  scratch=$(mktemp -d "$base/zuza-$bench_name.XXXXXX")
  logs=$(mktemp -d "$base/zuza-$bench_name-logs.XXXXXX")
  trap pair_on_exit EXIT
  trap 'exit 130' INT TERM
  # A one-shot command still makes a storage folder in its working directory.
  secret=$(cd "$scratch" && "$zuza" --generate-secret | head -n 1)
  [ ${#secret} = 33 ] || die "zuza --generate-secret gave no secret: $secret"
}

# Stops every daemon that runs: SIGTERM, then SIGKILL after 30 s. A daemon
# that ends with another status than 0 fails the run, and the call.
pair_stop() {
  local name pid status result=0
  for name in "${!daemon_pid[@]}"; do
    pid=${daemon_pid[$name]}
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "$bench_name: daemon $name (pid $pid) did not stop in 30 s on SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    status=0
    wait "$pid" 2>/dev/null || status=$?
    if [ "$status" != 0 ]; then
      echo "$bench_name: daemon $name ended with status $status on SIGTERM" >&2
      pair_daemon_error=1
      pair_failed=1
      result=1
    fi
  done
  daemon_pid=()
  return "$result"
}

pair_done() {
  [ "$pair_daemon_error" = 1 ] || pair_failed=0
}

pair_on_exit() {
  local status=$?
  pair_stop || true
  rm -rf "$scratch"
  if [ "$pair_failed" = 0 ] && [ "${ZUZA_BENCH_KEEP_LOGS:-0}" = 1 ]; then
    echo "$bench_name: the daemons' logs are in $logs" >&2
  elif [ "$pair_failed" = 0 ]; then
    rm -rf "$logs"
  else
    echo "$bench_name: failed; the daemons' logs are in $logs" >&2
    [ "$status" != 0 ] || status=1
  fi
  exit "$status"
}

# The log masks of debug.txt: "ordinary" is what the daemon logs once debug
# logging is switched off (masked lines of every category, strict ones of
# none), "full" what a new storage folder starts with (every line).
declare -A pair_log_mask=([ordinary]=80000000 [full]=FFFFFFFF)

# The tunnel protocols a pair may be limited to: TCP, or one of the
# datagram transports (the third generation switched on for it).
pair_transports=(tcp utp utp2 utp3)

# The members of a JSON object, without its braces, each line ending in a
# comma, for the vavo.conf below; nothing for an empty object. Only the
# object's shape is checked here: the daemon refuses a key or value it does
# not know, and the pair then fails to start.
pair_settings_members() {
  local object=$1 inner
  [[ $object =~ ^[[:space:]]*\{(.*)\}[[:space:]]*$ ]] || die "settings are no JSON object: $object"
  inner=${BASH_REMATCH[1]}
  [[ $inner =~ [^[:space:]] ]] || return 0
  printf '%s,\n' "$inner"
}

# Settings a script adds for the next pair_make, a JSON object (empty: none);
# written after ZUZA_BENCH_SETTINGS.
pair_settings=""

# Makes a new pair (the previous one must be ended): empty folders, new
# storage, each side logging as asked (ordinary or full) and, when a
# transport is given, tunnelling over it alone. The pair's logs are
# $pair_logs/a.log and b.log.
pair_make() {
  local logging=$1 transport=${2:-} name port other settings="" object
  [ -n "${pair_log_mask[$logging]:-}" ] || die "no logging mode called $logging (ordinary, full)"
  if [ -n "${ZUZA_BENCH_STATE_NOTIFY_INTERVAL:-}" ]; then
    [[ $ZUZA_BENCH_STATE_NOTIFY_INTERVAL =~ ^[0-9]+$ ]] || die "ZUZA_BENCH_STATE_NOTIFY_INTERVAL is no number of seconds"
    settings="\"state_notify_interval\": $ZUZA_BENCH_STATE_NOTIFY_INTERVAL,"
  fi
  if [ -n "$transport" ]; then
    [[ " ${pair_transports[*]} " == *" $transport "* ]] || die "no transport called $transport (${pair_transports[*]})"
    settings+="\"tunnel_protocols\": \"$transport\","
    [ "$transport" != utp3 ] || settings+="\"net.enable_utp3\": true,"
  fi
  for object in "${ZUZA_BENCH_SETTINGS:-}" "$pair_settings"; do
    [ -z "$object" ] || settings+=$(pair_settings_members "$object")
  done
  pair_count=$((pair_count + 1))
  pair_logs="$logs/pair$pair_count"
  mkdir -p "$pair_logs"
  rm -rf "$scratch/a" "$scratch/b"
  # Ports of their own: the previous pair's connections may linger.
  pair_port_a=$((47100 + 2 * pair_count))
  pair_port_b=$((pair_port_a + 1))
  for name in a b; do
    if [ "$name" = a ]; then port=$pair_port_a other=$pair_port_b; else port=$pair_port_b other=$pair_port_a; fi
    mkdir -p "$scratch/$name/storage" "$scratch/$name/folder"
    printf '%s\n0\n' "${pair_log_mask[$logging]}" >"$scratch/$name/storage/debug.txt"
    cat >"$scratch/$name/vavo.conf" <<EOF
{
  "device_name": "$name",
  "storage_path": "$scratch/$name/storage",
  "listening_port": $port,
  "use_upnp": false,
  "check_for_updates": false,
  $settings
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
  done
}

pair_start() {
  local name
  for name in "$@"; do
    env -u QUORVIK_VAVO_DEBUG_LOG -u QUORVIK_VAVO_DEBUG_FEATURES \
      "$zuza" --nodaemon --config "$scratch/$name/vavo.conf" >"$pair_logs/$name.log" 2>&1 &
    daemon_pid[$name]=$!
  done
}

# Stops the pair and removes its folders and storage; its logs go too
# unless the run has failed.
pair_end() {
  local kept=0
  pair_stop || kept=1
  rm -rf "$scratch/a" "$scratch/b"
  [ "$kept" = 1 ] || [ "${ZUZA_BENCH_KEEP_LOGS:-0}" = 1 ] || rm -rf "$pair_logs"
}

pair_check_running() {
  local name
  for name in "${!daemon_pid[@]}"; do
    kill -0 "${daemon_pid[$name]}" 2>/dev/null || die "daemon $name ended early${1:+ ($1)}"
  done
}

# Waits until the log holds a line with every one of the texts; false after
# the given number of seconds.
wait_for_log() {
  local name=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit)) lines text
  while ((SECONDS < deadline)); do
    pair_check_running "while waiting for its log"
    lines=$(cat "$pair_logs/$name.log")
    for text in "$@"; do lines=$(grep -F -- "$text" <<<"$lines" || true); done
    [ -n "$lines" ] && return 0
    sleep 0.2
  done
  return 1
}

# Both daemons found each other and finished their first state exchange:
# each logs the end of one, in every logging mode.
wait_for_pair() {
  local name
  for name in a b; do
    wait_for_log "$name" 60 'ScheduledTask: "UpdatePeersStat" invoked' "reason:FinishStateVavo" ||
      die "$name finished no state exchange with its peer in 60 s"
  done
}

# The time (Unix seconds) of the first or last line of the log in the span
# [from, to] (to empty: no end) that holds every one of the texts; nothing
# when none does. Log lines begin "[YYYYMMDD HH:MM:SS.mmm]" in local time.
log_line_time() {
  local which=$1 log=$2 from=$3 to=$4
  shift 4
  awk -v which="$which" -v from="$from" -v to="$to" '
    BEGIN { for (i = 2; i < ARGC; ++i) texts[i - 1] = ARGV[i]; count = ARGC - 2; ARGC = 2; found = "" }
    {
      if (substr($0, 1, 1) != "[") next
      # Only a line with the texts is dated: a log of millions of lines is
      # read in seconds.
      for (i = 1; i <= count; ++i) if (index($0, texts[i]) == 0) next
      t = mktime(substr($0, 2, 4) " " substr($0, 6, 2) " " substr($0, 8, 2) " " substr($0, 11, 2) " " \
                 substr($0, 14, 2) " " substr($0, 17, 2)) + substr($0, 19, 4)
      # The lines hold milliseconds.
      if (t < from - 0.001) next
      if (to != "" && t > to + 0.001) exit
      found = sprintf("%.3f", t)
      if (which == "first") exit
    }
    END { if (found != "") print found }' "$log" "$@"
}

# CPU seconds (user + system) a daemon has spent so far.
cpu_seconds() {
  local ticks
  ticks=$(awk '{ print $14 + $15 }' "/proc/${daemon_pid[$1]}/stat")
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
# Page faults (minor and major) a daemon's threads have taken so far.
page_faults() { awk '{ print $10 + $12 }' "/proc/${daemon_pid[$1]}/stat"; }
# Starts a daemon's peak resident memory afresh from its present size.
reset_peak_rss() { echo 5 >"/proc/${daemon_pid[$1]}/clear_refs"; }
# A daemon's peak resident memory in MiB (since start or the last reset).
peak_rss_mib() { awk '/^VmHWM:/ { printf "%d", $2 / 1024 }' "/proc/${daemon_pid[$1]}/status"; }

# One line per name below the root: kind, path, size (files only).
listing() { (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s\n' \) -o \( -type d -printf 'd %P\n' \) \
  -o -printf '? %P\n' | LC_ALL=C sort); }
hashes() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum); }
