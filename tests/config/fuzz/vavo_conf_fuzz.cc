// vavo.conf is written by hand and may hold anything. Whatever the text, the
// reader answers with a verdict that matches its message (a message exactly
// when it refuses), keeps only well-formed entries, numbers within their
// settings' ranges, and sets nothing outside the record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "config/config_keys.h"
#include "config/vavo_config.h"
#include "config/vavo_config_parser.h"
#include "files/pid_file_path.h"
#include "netconfig/webui_config_switches.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ops.h"

using namespace zuza;

namespace {

void CheckPairs(const std::vector<VavoConfig::AddressPair>& pairs) {
  for (const VavoConfig::AddressPair& pair : pairs) {
    if (pair.ipv4.family != SockAddr::kFamilyIPv4 || pair.ipv6.family != SockAddr::kFamilyIPv6) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VavoConfig config;
  bool accepted;
  {
    VavoConfig::ConfigParser parser(&config);
    accepted = parser.Parse(reinterpret_cast<const char*>(data), size);
  }
  if (accepted != config.error.empty()) abort();
  for (const VavoConfig::SharedFolder& folder : config.shared_folders) {
    if (folder.dir.empty() || folder.secret.empty()) abort();
  }
  for (const auto& [name, value] : config.vyx->tags) {
    if (!IsValidTagName(name)) abort();
  }
  CheckPairs(config.trackers);
  CheckPairs(config.relays);
  CheckPairs(config.mobile_push_proxies);
  for (const VavoConfig::AdvancedValue& setting : config.advanced_settings) {
    const auto* number = std::get_if<int64_t>(&setting.value);
    GlobalSettingId id = AdvancedSettings::Instance().Find(setting.name.c_str());
    if (id == kNoGlobalSettingId) abort();
    if (number && ValidateSettingText(id, std::to_string(*number).c_str(), false) != 0) abort();
  }
  if (!GetPidFilePath().empty() || !GetWebUIAllowEmptyPassword() || !GetWebUIContext().empty()) abort();
  return 0;
}
