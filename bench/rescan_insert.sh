#!/usr/bin/env bash
# How much of a changed file the other daemon fetches again: a random file
# is synced from A to B, then bytes are inserted at its start on A, and B's
# fetch of the new version is counted beside the file's size. B should find
# the old version's pieces in its previous copy (they moved by the inserted
# length) and fetch little more than the inserted bytes.
#
#   bench/rescan_insert.sh [path/to/zuza]   (default: build/release/src/zuza)
#
# The pair is set up as bench/pair_lib.sh says (two daemons in a network
# namespace of their own, loopback only). The new version is written outside
# the folder and renamed over the file, as editors save. B's bytes fetched
# are what its torrent of the file received from peers, from its
# "unloading up:<bytes>/<bytes> down:<bytes>" line(s) for the file after the
# change; the pieces its rescan found in the previous version are its
# "checknextpiece: found piece" lines. B's copy's sha256 must equal A's.
#
# Environment:
#   ZUZA_BENCH_DIR           where the scratch dir is made (default: $TMPDIR or /tmp)
#   ZUZA_BENCH_FILE_MIB      the file's size in MiB before the insertion (default 8)
#   ZUZA_BENCH_INSERT_BYTES  how many bytes are inserted at the start (default 1048576); a count that
#                            is no multiple of the piece size moves the old pieces off the piece
#                            grid, where only the rolling checksum search finds them
#   ZUZA_BENCH_LOGGING       full (default) or ordinary
#   ZUZA_BENCH_STATE_NOTIFY_INTERVAL  state_notify_interval for both daemons (default: the daemon's)
#   ZUZA_BENCH_TIMEOUT       seconds each version may take to reach B (default 120)
#   ZUZA_BENCH_KEEP_LOGS     1: keep the daemons' logs after a run that went well
set -euo pipefail

bench_name=rescan_insert
# shellcheck source=bench/pair_lib.sh
source "$(dirname "$(realpath "$0")")/pair_lib.sh"
pair_enter_netns "$0" "$@"

file_mib=${ZUZA_BENCH_FILE_MIB:-8}
insert_bytes=${ZUZA_BENCH_INSERT_BYTES:-1048576}
[[ $insert_bytes =~ ^[0-9]+$ ]] || die "ZUZA_BENCH_INSERT_BYTES is no number"
logging=${ZUZA_BENCH_LOGGING:-full}
timeout_s=${ZUZA_BENCH_TIMEOUT:-120}
name=random.bin

pair_init
pair_make "$logging"
pair_start a b
wait_for_pair

# Waits until B's copy has the given sha256; prints the seconds from start.
wait_for_b_copy() {
  local want=$1 start=$2 deadline=$((SECONDS + timeout_s)) copy=$scratch/b/folder/$name
  until [ -f "$copy" ] && [ "$(sha256sum <"$copy")" = "$want" ]; do
    ((SECONDS < deadline)) || die "B's copy did not reach sha256 ${want%% *} within $timeout_s s"
    pair_check_running "while syncing $name"
    sleep 0.2
  done
  seconds_between "$start"
}

# What B's log says about the file from the given time on: bytes its
# torrents received, pieces its rescans found, and the piece size.
b_fetch_report() {
  local from=$1 b_path=$scratch/b/folder/$name
  awk -v from="$from" -v tag="][$b_path]: " '
    {
      t = mktime(substr($0, 2, 4) " " substr($0, 6, 2) " " substr($0, 8, 2) " " substr($0, 11, 2) " " \
                 substr($0, 14, 2) " " substr($0, 17, 2)) + substr($0, 19, 4)
      if (t < from - 0.001 || index($0, tag) == 0) next
      if (match($0, /unloading up:[0-9]+\/[0-9]+ down:[0-9]+/)) {
        text = substr($0, RSTART, RLENGTH); sub(/.*down:/, "", text); down += text
      }
      if (index($0, "checknextpiece: found piece")) ++found
      if (index($0, "performing full rescan")) ++rescans
      if (match($0, /piece_size=[0-9]+/)) piece = substr($0, RSTART + 11, RLENGTH - 11)
    }
    END { printf "%d %d %d %d\n", down, found, rescans, piece }' "$pair_logs/b.log"
}

show_version() {
  local label=$1 size=$2 seconds=$3 from=$4 down found rescans piece
  # The last lines may still be on their way to the log.
  sleep 1
  read -r down found rescans piece < <(b_fetch_report "$from")
  printf '%-34s %10d %8s %12d %7.1f%% %9d %8d %8d\n' "$label" "$size" "$seconds" "$down" \
    "$(awk -v d="$down" -v s="$size" 'BEGIN { print s ? 100 * d / s : 0 }')" "$piece" "$found" "$rescans"
}

printf '%-34s %10s %8s %12s %8s %9s %8s %8s\n' "version" "bytes" "B has s" "B fetched" "of size" \
  "piece" "reused" "rescans"

old=$scratch/old.bin
head -c $((file_mib << 20)) /dev/urandom >"$old"
want=$(sha256sum <"$old")
start=$(now)
cp "$old" "$scratch/a/$name.tmp"
mv "$scratch/a/$name.tmp" "$scratch/a/folder/$name"
seconds=$(wait_for_b_copy "$want" "$start")
show_version "first, ${file_mib} MiB" $((file_mib << 20)) "$seconds" "$start"

new=$scratch/new.bin
{ head -c "$insert_bytes" /dev/urandom; cat "$old"; } >"$new"
want=$(sha256sum <"$new")
start=$(now)
cp "$new" "$scratch/a/$name.tmp"
mv "$scratch/a/$name.tmp" "$scratch/a/folder/$name"
seconds=$(wait_for_b_copy "$want" "$start")
show_version "$insert_bytes bytes inserted at start" $(((file_mib << 20) + insert_bytes)) "$seconds" "$start"
echo "B fetched: bytes B's torrents of the file received; reused: pieces B's rescan found in its previous copy"
pair_done
