#pragma once
// The process's CPU time, and the benchmarks' figure of CPU seconds per GiB
// moved: every thread's user and system time, so a stream's figure holds
// both of its ends and any helper thread of the run.

#include <sys/resource.h>

#include <cstdint>

#include <benchmark/benchmark.h>

namespace zuza::bench {

inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Sets the "cpu_s_per_GiB" counter: cpu_seconds spent on bytes (0 when
// nothing moved).
inline void ReportCpuPerGiB(benchmark::State& state, double cpu_seconds, uint64_t bytes) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  state.counters["cpu_s_per_GiB"] = bytes == 0 ? 0.0 : cpu_seconds / (static_cast<double>(bytes) / kGiB);
}

}  // namespace zuza::bench
