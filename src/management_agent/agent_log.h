#pragma once
// The log categories of the agent's lines: the agent's area bit with a level.

#include <cstdint>

namespace zuza {

inline constexpr uint32_t kLogAgentMessages = 0x10200000;  // messages sent, received, confirmed
inline constexpr uint32_t kLogAgentInfo = 0x20200000;
inline constexpr uint32_t kLogAgentWarning = 0x40200000;
inline constexpr uint32_t kLogAgentError = 0x80200000;
// The agent's events cache and its upload.
inline constexpr uint32_t kLogAgentEvents = 0x4;

}  // namespace zuza
