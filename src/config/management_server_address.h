#pragma once
// The management console's address as the agent dials it: "host:port" text
// with the console's default port filled in, from vavo.conf's
// management_server.host or the "server" command-line option, the option
// winning. Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

// The port an address without one (or with port 0) gets.
inline constexpr uint16_t kDefaultManagementServerPort = 8444;

// Empty text stays empty. A numeric address ("a.b.c.d", "a.b.c.d:port",
// "[v6]:port", "[v6]" or a bare IPv6 address) is written back in the
// daemon's address form ("a.b.c.d:port", "[v6]:port"); any other text is
// split into host and port and written "host:port". Port 0 or none becomes
// kDefaultManagementServerPort.
std::string NormalizeServerAddress(std::string_view address);

// The normalised option value when the command line gave the option a value
// (an empty one too: it then leaves no address), else the normalised
// configured address.
std::string GetConfiguredServerAddress(std::optional<std::string_view> server_option,
                                       std::string_view configured);

}  // namespace zuza
