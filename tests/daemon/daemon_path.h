#pragma once
// The daemon executable that the build made, which these tests start as a
// program of its own (the build defines ZUZA_DAEMON_PATH).

#include <chrono>

namespace zuza {

inline constexpr char kDaemon[] = ZUZA_DAEMON_PATH;

// Start-up of a sanitizer build on a busy machine.
inline constexpr std::chrono::seconds kStartUp(60);

}  // namespace zuza
