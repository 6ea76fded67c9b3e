#!/usr/bin/env bash
# What two zuza daemons spend in the minute right after a big sync, beside
# what a settled pair spends in a minute, per daemon and per thread.
#
#   bench/idle_pair.sh [path/to/zuza]
#
# Three pairs, one after the other, each made and timed by bench/sync_pair.sh
# (start to synced, over TCP, with the logging asked for), which prints
# rsync -a (and cp -a, where it times it) of the same data beside it:
#   20000    20,000 random files of 4 KiB in 20 directories; measured over
#            the 60 s that begin once B holds them all
#   100000   100,000 random files of 1 KiB in 1,000 directories; the same
#   settled  2,000 random files of 4 KiB in 20 directories; measured over
#            60 s that begin ZUZA_BENCH_IDLE_SETTLE seconds after B holds
#            them all, once the work a sync leaves (the folder scanner's
#            checks of the files B wrote, at most 10 s behind the write) is
#            long done
# Per daemon it prints the CPU seconds over the minute and, for B, the
# ratio to the settled B; per thread (bench/thread_wakeups.sh) the
# wake-ups per second and the CPU per cent of one core, with the wake-ups
# per second its own timer allows at idle.
#
# Build the daemon optimised first (see bench/sync_pair.sh) and pin the run
# to cores of its own, e.g. taskset -c 0-2 bench/idle_pair.sh.
#
# Environment:
#   ZUZA_BENCH_DIR           scratch for sync_pair.sh (~1 GiB at these sizes)
#   ZUZA_BENCH_LOGGING       ordinary or full (default full, what a new storage folder starts with)
#   ZUZA_BENCH_IDLE_SECONDS  the length of each measured span (default 60)
#   ZUZA_BENCH_IDLE_SETTLE   seconds the settled pair is left alone before its span (default 60)
#   ZUZA_BENCH_IDLE_PAIRS    which pairs, of "20000 100000 settled" (default: all three)
set -euo pipefail

bench_dir=$(dirname "$(realpath "$0")")
zuza=${1:-build/release/src/zuza}
logging=${ZUZA_BENCH_LOGGING:-full}
idle_s=${ZUZA_BENCH_IDLE_SECONDS:-60}
settle_s=${ZUZA_BENCH_IDLE_SETTLE:-60}
pairs=${ZUZA_BENCH_IDLE_PAIRS:-20000 100000 settled}
[[ $idle_s =~ ^[1-9][0-9]*$ ]] || { echo "idle_pair: ZUZA_BENCH_IDLE_SECONDS is no number of seconds" >&2; exit 2; }
[[ $settle_s =~ ^[0-9]+$ ]] || { echo "idle_pair: ZUZA_BENCH_IDLE_SETTLE is no number of seconds" >&2; exit 2; }
out=$(mktemp -d "${TMPDIR:-/tmp}/zuza-idle_pair.XXXXXX")
trap 'rm -rf "$out"' EXIT

declare -A label=([20000]="20000 x 4 KiB, right after" [100000]="100000 x 1 KiB, right after"
  [settled]="2000 x 4 KiB, settled")
for pair in $pairs; do
  [ -n "${label[$pair]:-}" ] || { echo "idle_pair: no pair called $pair (20000 100000 settled)" >&2; exit 2; }
  case $pair in
    20000) env_set=(ZUZA_BENCH_SETS=small ZUZA_BENCH_SMALL_FILES=20000 ZUZA_BENCH_IDLE_AFTER=0) ;;
    100000) env_set=(ZUZA_BENCH_SETS=many ZUZA_BENCH_MANY_FILES=100000 ZUZA_BENCH_IDLE_AFTER=0) ;;
    settled) env_set=(ZUZA_BENCH_SETS=small ZUZA_BENCH_SMALL_FILES=2000 ZUZA_BENCH_IDLE_AFTER="$settle_s") ;;
  esac
  env "${env_set[@]}" ZUZA_BENCH_MODES=start ZUZA_BENCH_LOGGING="$logging" ZUZA_BENCH_IDLE=1 \
    ZUZA_BENCH_IDLE_SECONDS="$idle_s" ZUZA_BENCH_IDLE_THREADS=1 ZUZA_BENCH_PROFILES=defaults ZUZA_BENCH_ROUNDS=1 \
    "$bench_dir/sync_pair.sh" "$zuza" tcp >"$out/$pair.table" 2>"$out/$pair.threads" ||
    { cat "$out/$pair.threads" >&2; exit 1; }
done

# The value of a right-aligned column of sync_pair.sh's table, found by its
# header (header and rows share one format); "-" when the table has none.
column() {
  awk -v name="$2" '
    NR == 1 { at = index($0, name); end = at + length(name) - 1; next }
    NR == 2 { if (at == 0) { print "-"; exit } n = split(substr($0, 1, end), f, " "); print f[n]; exit }' "$1"
}

declare -A cpu=()
printf '%-28s %9s %10s %8s %12s %12s %14s\n' pair "synced s" "rsync -a s" "cp -a s" "A cpu s/min" "B cpu s/min" \
  "B / settled B"
for pair in $pairs; do
  for name in A B; do
    cpu[$pair$name]=$(awk -v p="$(column "$out/$pair.table" "$name idle %")" -v s="$idle_s" \
      'BEGIN { printf "%.3f", p * 60 / 100 }')
  done
done
for pair in $pairs; do
  ratio=-
  if [ -n "${cpu[settledB]:-}" ]; then
    ratio=$(awk -v b="${cpu[${pair}B]}" -v s="${cpu[settledB]}" 'BEGIN { if (s > 0) printf "%.2f", b / s; else print "-" }')
  fi
  printf '%-28s %9s %10s %8s %12s %12s %14s\n' "${label[$pair]}" "$(column "$out/$pair.table" "zuza s")" \
    "$(column "$out/$pair.table" "rsync -a s")" "$(column "$out/$pair.table" "cp -a s")" "${cpu[${pair}A]}" \
    "${cpu[${pair}B]}" "$ratio"
done
echo "cpu s/min: the daemon's CPU seconds (user and system) per minute of the measured span, whole process"
echo

# Per thread name: wake-ups per second and CPU per cent, per pair and daemon.
header="thread          "
for pair in $pairs; do header+=$(printf ' %19s' "$pair A" "$pair B"); done
echo "$header   timer /s"
awk -v pairs="$pairs" -v out="$out" '
  BEGIN {
    np = split(pairs, p, " ")
    for (i = 1; i <= np; i++) {
      file = out "/" p[i] ".threads"
      daemon = ""
      while ((getline line < file) > 0) {
        if (line ~ /^sync_pair: daemon [ab]'\''s threads/) { daemon = toupper(substr(line, 19, 1)); continue }
        n = split(line, f, " ")
        if (daemon == "" || f[1] == "thread") continue
        key = p[i] " " daemon
        if (f[1] == "(process)" && n == 3) { wakes[key, f[1]] = f[2]; cpu[key, f[1]] = f[3]; seen[f[1]] = 1; continue }
        if (n < 5) continue
        wakes[key, f[1]] = f[3]; cpu[key, f[1]] = f[4]; timer[f[1]] = f[5]; seen[f[1]] = 1
      }
      close(file)
    }
    for (name in seen) {
      printf "%-16s", name
      for (i = 1; i <= np; i++) for (d = 0; d < 2; d++) {
        key = p[i] " " (d ? "B" : "A")
        if ((key, name) in wakes) printf " %10s/s %5s%%", wakes[key, name], cpu[key, name]; else printf " %19s", "-"
      }
      printf "   %s\n", (name in timer ? timer[name] : "")
    }
  }' | sort
echo "per thread: wake-ups per second / CPU per cent of one core over the span; timer /s: what its own timer allows"
