#pragma once
// VAVO_ERROR: the codes of the conditions the daemon reports to users, for
// the whole daemon (the core error registry, core/core_state.h) or for one
// folder. The numbers are what user interfaces and peers know them by.

#include <cstdint>

enum class VAVO_ERROR : int32_t {
  SE_NO_ERROR = 0,
  SE_FS_TOO_MANY_SUBSCRIPTIONS = 123,  // the system's file-system watches are used up
};
