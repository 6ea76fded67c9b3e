#include "statistics/stat_common_query.h"

#include "base/log.h"
#include "base/version.h"
#include "lang/localization.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/settings_values.h"

namespace zuza {

std::string GetStatComputerId() {
  std::string id = g_main_settings.computer_id.Get().value_or("");
  LOG_ASSERT(!id.empty());
  return id;
}

uint32_t GetStatVersionNumber() {
  const Version version = GetProgramVersion();
  return static_cast<uint32_t>(version.major) << 24 | static_cast<uint32_t>(version.minor) << 16 |
         static_cast<uint32_t>(version.patch);
}

std::map<std::string, std::string> BuildCommonParameters(uint32_t random_number) {
  std::map<std::string, std::string> parameters;
  parameters["b"] = "vavo";
  parameters["cc"] = std::to_string(static_cast<uint32_t>(g_main_settings.campaign_code.load(std::memory_order_relaxed)));
  if (g_main_settings.send_statistics.load(std::memory_order_relaxed) != 0) parameters["cid"] = GetStatComputerId();
  parameters["lang"] = GetLanguageCode();
  parameters["pl"] = VavoPlatformAPI::GetOSName();
  parameters["rn"] = std::to_string(random_number);
  parameters["sysver"] = VavoPlatformAPI::GetPlatformId();
  parameters["v"] = std::to_string(GetStatVersionNumber());
  return parameters;
}

std::string BuildCommonQuery(uint32_t random_number) {
  std::string query;
  for (const auto& [key, value] : BuildCommonParameters(random_number)) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += value;
  }
  return query;
}

}  // namespace zuza
