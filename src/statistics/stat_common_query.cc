#include "statistics/stat_common_query.h"

#include <mutex>

#include "base/log.h"
#include "base/version.h"
#include "lang/localization.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace {

std::mutex g_computer_id_mutex;
std::string g_computer_id;

}  // namespace

std::string GetStatComputerId(SettingsView main_settings) {
  std::lock_guard<std::mutex> lock(g_computer_id_mutex);
  if (g_computer_id.empty()) g_computer_id = main_settings->computer_id.Get().value_or("");
  LOG_ASSERT(!g_computer_id.empty());
  return g_computer_id;
}

void ForgetStatComputerId() {
  std::lock_guard<std::mutex> lock(g_computer_id_mutex);
  g_computer_id.clear();
}

std::map<std::string, std::string> BuildCommonParameters(SettingsView main_settings, uint32_t random_number) {
  std::map<std::string, std::string> parameters;
  parameters["b"] = "vavo";
  parameters["cc"] =
      std::to_string(static_cast<uint32_t>(main_settings->campaign_code.load(std::memory_order_relaxed)));
  if (main_settings->send_statistics.load(std::memory_order_relaxed) != 0)
    parameters["cid"] = GetStatComputerId(main_settings);
  parameters["lang"] = GetLanguageCode();
  parameters["pl"] = VavoPlatformAPI::GetOSName();
  parameters["rn"] = std::to_string(random_number);
  parameters["sysver"] = VavoPlatformAPI::GetPlatformId();
  parameters["v"] = std::to_string(GetPackedProgramVersion());
  return parameters;
}

std::string BuildCommonQuery(SettingsView main_settings, uint32_t random_number) {
  std::string query;
  for (const auto& [key, value] : BuildCommonParameters(main_settings, random_number)) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += value;
  }
  return query;
}

}  // namespace zuza
