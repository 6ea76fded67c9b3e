#include "config/management_server_address.h"

#include "base/address_match.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"

namespace zuza {

std::string NormalizeServerAddress(std::string_view address) {
  if (address.empty()) return std::string();
  bool numeric = false;
  SockAddr parsed = SockAddr::Parse(std::string(address).c_str(), &numeric);
  if (numeric) {
    if (parsed.port == 0) parsed.port = kDefaultManagementServerPort;
    return FormatString("%A", &parsed);
  }
  HostPort split = ParseHostPort(address);
  if (split.port == 0) split.port = kDefaultManagementServerPort;
  return FormatString("%s:%d", split.host.c_str(), static_cast<int>(split.port));
}

std::string GetConfiguredServerAddress(std::optional<std::string_view> server_option,
                                       std::string_view configured) {
  return NormalizeServerAddress(server_option.value_or(configured));
}

}  // namespace zuza
