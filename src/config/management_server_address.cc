#include "config/management_server_address.h"

#include "base/address_match.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"

namespace zuza {

std::string NormalizeServerAddress(std::string_view address) {
  if (address.empty()) return std::string();
  bool ok = false;
  const std::string text(address);
  SockAddr numeric = SockAddr::Parse(text.c_str(), &ok);
  if (ok) {
    if (numeric.port == 0) numeric.port = 8444;
    return FormatString("%A", &numeric);
  }
  HostPort split = ParseHostPort(address);
  if (split.port == 0) split.port = 8444;
  return FormatString("%s:%d", split.host.c_str(), static_cast<int>(split.port));
}

std::string GetConfiguredServerAddress(std::optional<std::string_view> server_option, std::string_view configured) {
  if (server_option && !server_option->empty()) return NormalizeServerAddress(*server_option);
  return NormalizeServerAddress(configured);
}

}  // namespace zuza
