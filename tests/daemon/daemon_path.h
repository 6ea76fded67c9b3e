#pragma once
// The daemon executable that the build made, which these tests start as a
// program of its own (the build defines ZUZA_DAEMON_PATH).

#include <chrono>
#include <string>
#include <vector>

namespace zuza {

inline constexpr char kDaemon[] = ZUZA_DAEMON_PATH;

// Start-up of a sanitizer build on a busy machine.
inline constexpr std::chrono::seconds kStartUp(60);

// The arguments with the web server on a free loopback port: a daemon that
// may listen otherwise takes 0.0.0.0:8888, and of two at once one quits.
inline std::vector<std::string> WithLoopbackWebui(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--webui.listen", "127.0.0.1:0"});
  return arguments;
}

}  // namespace zuza
