// Setting values arrive as text from the configuration file, the web UI, the
// HTTP API and the management console: every setting must answer any text
// with a known result, store exactly what it accepted, and keep its value
// when it refuses. The first byte picks the setting, the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/string_parse.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/webui_settings.h"
#include "settings/setting_descriptors.h"
#include "settings/setting_ops.h"

using namespace zuza;

namespace {

std::vector<GlobalSettingId> AllIds() {
  std::vector<GlobalSettingId> ids;
  std::span<const SettingTable> tables = GetSettingTables();
  for (size_t table = 0; table < tables.size(); ++table) {
    for (size_t index = 0; index < tables[table].entries.size(); ++index) {
      ids.push_back(static_cast<GlobalSettingId>(table << 16 | index));
    }
  }
  return ids;
}

void CheckSetting(GlobalSettingId id, const char* text) {
  int verdict = ValidateSettingText(id, text, false);
  if (verdict < 0 || verdict > 4 || verdict == 3) abort();
  int restricted = ValidateSettingText(id, text, true);
  if (restricted != verdict && restricted != 3) abort();

  ResetSettingToDefault(id);
  std::optional<std::string> before = GetSettingValueText(id);
  bool stored = SetSettingFromText(id, text);
  int type = GetSettingType(id);
  bool has_text_form = type != kSettingBlob && type != kSettingBytes;
  if (stored != (verdict == 0 && has_text_form)) abort();
  std::optional<std::string> after = GetSettingValueText(id);
  if (!stored && after != before) abort();
  if (!stored) return;
  int64_t number;
  if ((type == kSettingInt32 || type == kSettingInt64) &&
      (StrToInt64(text, &number) != 0 || after != std::to_string(number))) {
    abort();
  }
  // The password is never kept as given.
  bool password = id == FindSettingId("webui.password");
  if ((type == kSettingText || type == kSettingCText) && after != std::string(password ? "" : text)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::vector<GlobalSettingId> ids = AllIds();
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* c_text = text.c_str();  // up to the first NUL, as callers pass it

  for (const IPv4RangeEntry& range : ParseIPv4Ranges(c_text)) {
    if (range.prefix_length < 0 || range.prefix_length > 99) abort();
  }
  for (const IPv6RangeEntry& range : ParseIPv6Ranges(c_text)) {
    if (range.prefix_length < 0 || range.prefix_length > 999) abort();
  }
  int restriction = ValidateIpRestriction(c_text);
  if (restriction < 0 || restriction > 2) abort();

  CheckSetting(ids[data[0] % ids.size()], c_text);
  return 0;
}
