#pragma once
// The daemon executable that the build made, which these tests start as a
// program of its own (the build defines ZUZA_DAEMON_PATH).

namespace zuza {

inline constexpr char kDaemon[] = ZUZA_DAEMON_PATH;

}  // namespace zuza
