#pragma once
// The debug-log categories of the command processor's lines: its area bit
// with a level bit. A line is written only when every bit of its category
// is set in the debug log mask (LogMaskedStrict).

#include <cstdint>

namespace zuza {
namespace VostrelCpu {

inline constexpr uint32_t kLogCpuError = 0x80800000;
inline constexpr uint32_t kLogCpuJob = 0x20800000;
inline constexpr uint32_t kLogCpuRequest = 0x10800000;

}  // namespace VostrelCpu
}  // namespace zuza
