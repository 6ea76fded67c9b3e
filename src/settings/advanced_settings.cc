#include "settings/advanced_settings.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/no_destructor.h"
#include "settings/setting_ops.h"

namespace zuza {

AdvancedSettings& AdvancedSettings::Instance() {
  // Never destroyed: start-up code may still use it while statics go away.
  static NoDestructor<AdvancedSettings> instance;
  return *instance;
}

AdvancedSettings::AdvancedSettings()
    : ids_(ListSettingsByFlags(kSettingClassManaged | kSettingClassAdvanced)),
      readable_ids_(ListSettingsByFlags(kSettingClassAdvanced)) {}

GlobalSettingId AdvancedSettings::Find(const char* name) const {
  if (!name) return kNoGlobalSettingId;
  for (GlobalSettingId id : ids_) {
    if (strcmp(GetSettingEntry(id)->name, name) == 0) return id;
  }
  return kNoGlobalSettingId;
}

bool AdvancedSettings::IsAdvancedKey(const char* name) const {
  return Find(name) != kNoGlobalSettingId;
}

std::optional<AdvancedSettings::JsonType> AdvancedSettings::JsonTypeOf(const char* name) const {
  GlobalSettingId id = Find(name);
  if (id == kNoGlobalSettingId) return std::nullopt;
  switch (GetSettingType(id)) {
    case kSettingText:
      return JsonType::kString;
    case kSettingBool:
      return JsonType::kBoolean;
    default:
      return JsonType::kInteger;
  }
}

bool AdvancedSettings::AddText(const char* name, const char* text) {
  GlobalSettingId id = Find(name);
  if (id == kNoGlobalSettingId) return false;
  values_.emplace_back(id, text ? text : "");
  return true;
}

bool AdvancedSettings::AddInteger(const char* name, int64_t value) {
  GlobalSettingId id = Find(name);
  if (id == kNoGlobalSettingId) return false;
  values_.emplace_back(id, std::to_string(value));
  return true;
}

bool AdvancedSettings::AddBoolean(const char* name, bool value) {
  GlobalSettingId id = Find(name);
  if (id == kNoGlobalSettingId || GetSettingType(id) != kSettingBool) return false;
  values_.emplace_back(id, value ? "1" : "0");
  return true;
}

void AdvancedSettings::Apply(Mark mark) {
  for (const auto& [id, text] : values_) {
    const SettingDescriptor* entry = GetSettingEntry(id);
    if (SetSettingFromText(id, text.c_str())) {
      if (mark == Mark::kReadOnly) entry->read_only.store(1, std::memory_order_relaxed);
      continue;
    }
    std::optional<std::string> current = GetSettingValueText(id);
    LogLine("AdvancedSettings: Ignored invalid value \"%s\" for \"%S\". Current value is \"%s\"",
            SettingTextForLog(id, text.c_str()), entry->name,
            SettingTextForLog(id, current ? current->c_str() : nullptr));
  }
}

void AdvancedSettings::Clear() {
  values_.clear();
}

}  // namespace zuza
