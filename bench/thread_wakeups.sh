#!/usr/bin/env bash
# How often each thread of a running zuza daemon wakes, beside the pace its
# own timer sets.
#
#   bench/thread_wakeups.sh PID [SECONDS]
#
# Over SECONDS (default 10) it reads every thread's voluntary context
# switches (each wake-up from a wait is one, and so is each wait for a
# lock) and its CPU time from /proc/PID/task/TID, and prints one line per
# thread: its name (comm, which the daemon sets for each of its threads),
# wake-ups per second, CPU per cent of one core, and the wake-ups per second
# its timer allows while the daemon is idle. Threads of one name are summed
# on one line, with their count (the timer column too: 16 workers at one
# wake-up in 5 s allow 3.2). A last line gives the whole process.
#
# The timer column, per thread name:
#   network          1     the network loop's once-a-second tick
#   udp-manager-v4/6 20    the 50 ms quota refill timer and each datagram
#                          stream's 50 ms step, served together; a manager
#                          without them waits up to 1 s (1)
#   message-thread   4     the core thread's longest wait, 500 ms, its timers and the
#                          messages of the network thread's once-a-second tick
#   http-client      10    its 100 ms pass
#   bandwidth        1     its 1 s pass without rate limits (20 with them)
#   folder-watch     1     its 1 s poll
#   disk-io          1     the jobs the core's once-a-second tick queues (the storage
#                          database, the resources monitor) beside its 5 s idle wait
#   worker           0.2   its 5 s idle wait
#   pool-cleanup     0     waits for work
#   zuza             -     the main thread, woken by signals and messages
set -euo pipefail

pid=${1:?usage: thread_wakeups.sh PID [SECONDS]}
seconds=${2:-10}
[ -d "/proc/$pid/task" ] || { echo "thread_wakeups: no process $pid" >&2; exit 2; }
ticks=$(getconf CLK_TCK)

# tid name switches cpu-ticks, one line per thread.
sample() {
  local task tid name switches stat
  for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    name=$(cat "$task/comm" 2>/dev/null) || continue
    switches=$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$task/status" 2>/dev/null) || continue
    # utime and stime are fields 14 and 15, counted after the name's ")".
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo "$tid ${name// /_} $switches $((fields[11] + fields[12]))"
  done
}

before=$(sample)
sleep "$seconds"
after=$(sample)

printf '%-16s %7s %12s %8s %12s\n' thread count "wake-ups/s" "cpu %" "timer /s"
awk -v s="$seconds" -v hz="$ticks" -v before="$before" '
  BEGIN {
    timer["network"] = "1"; timer["udp-manager-v4"] = "20"; timer["udp-manager-v6"] = "20"
    timer["message-thread"] = "4"; timer["http-client"] = "10"; timer["bandwidth"] = "1"
    timer["folder-watch"] = "1"; timer["disk-io"] = "1"; timer["worker"] = "0.2"
    timer["pool-cleanup"] = "0"
    n = split(before, lines, "\n")
    for (i = 1; i <= n; i++) {
      split(lines[i], f, " ")
      switches0[f[1]] = f[3]; cpu0[f[1]] = f[4]
    }
  }
  # Threads that started during the span count from zero.
  {
    name = $2; count[name]++
    wakes[name] += $3 - ($1 in switches0 ? switches0[$1] : 0)
    cpu[name] += $4 - ($1 in cpu0 ? cpu0[$1] : 0)
    total_wakes += $3 - ($1 in switches0 ? switches0[$1] : 0)
    total_cpu += $4 - ($1 in cpu0 ? cpu0[$1] : 0)
  }
  END {
    for (name in count) {
      printf "%-16s %7d %12.1f %8.2f %12s\n", name, count[name], wakes[name] / s, cpu[name] * 100 / hz / s,
        (name in timer ? timer[name] * count[name] : "-")
    }
    printf "%-16s %7s %12.1f %8.2f %12s\n", "(process)", "", total_wakes / s, total_cpu * 100 / hz / s, ""
  }' <<<"$after" | sort -k3,3nr
