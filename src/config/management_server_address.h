#pragma once
// Placeholder until the configuration side lands.
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

std::string NormalizeServerAddress(std::string_view address);
std::string GetConfiguredServerAddress(std::optional<std::string_view> server_option, std::string_view configured);

}  // namespace zuza
