#include "settings/settings_dict.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "netconfig/network_lock.h"
#include "settings/setting_fields.h"
#include "settings/setting_file_form.h"
#include "settings/setting_ops.h"
#include "settings/settings_events.h"

namespace zuza {

namespace {

// The text a value stands for; none for a kind without one.
std::optional<std::string> ValueText(const BencEntity& value) {
  switch (value.type()) {
    case kBencInt:
    case kBencInt64:
      return FormatString("%Ld", value.GetInt64());
    case kBencBool:
      return value.GetBool() ? "true" : "false";
    case kBencString:
      return value.GetString();
    default:
      return std::nullopt;
  }
}

// Returns false when the value could not be applied.
bool ApplyOne(const std::string& name, const BencEntity& value, std::set<GlobalSettingId>* applied,
              bool* changed) {
  GlobalSettingId id = FindSettingId(name.c_str());
  if (id == kNoGlobalSettingId) {
    LogMaskedStrict(kLogCore, "Settings: invalid option key name: \"%S\"", name.c_str());
    return false;
  }
  std::string old_text = GetSettingValueText(id).value_or("");
  std::optional<std::string> text = ValueText(value);
  std::string new_text = NormalizeSettingText(id, text.value_or(""));
  applied->insert(id);
  if (!text) {
    LogMaskedStrict(kLogCore, "Settings: can't apply \"%S\"=\"%s\"", name.c_str(), "");
    return false;
  }
  if (new_text == old_text) return true;
  const char* old_log = SettingTextForLog(id, old_text.c_str());
  const char* new_log = SettingTextForLog(id, new_text.c_str());
  if (IsSettingReadOnly(id)) {
    LogMaskedStrict(kLogCore, "Settings: \"%S\" is RO, has not been changed from \"%s\" to \"%s\"",
                    name.c_str(), old_log, new_log);
    return true;
  }
  if (!SetSettingFromText(id, new_text.c_str())) {
    LogMaskedStrict(kLogCore, "Settings: can't apply \"%S\"=\"%s\"", name.c_str(), new_log);
    return false;
  }
  *changed = true;
  NotifySettingChanged(name.c_str());
  LogMaskedStrict(kLogCore, "Settings: changed \"%S\" from \"%s\" to \"%s\"", name.c_str(), old_log, new_log);
  return true;
}

// No text compares like "". Blob and bytes settings have no text: their
// default is all zeros and empty.
bool IsAtDefault(GlobalSettingId id, const SettingDescriptor& entry) {
  if (entry.type == kSettingBlob) {
    SettingBlob16* field = ValueOf<SettingBlob16>(entry);
    return !field || field->Get() == std::array<uint8_t, 16>{};
  }
  if (entry.type == kSettingBytes) {
    SettingBytes* field = ValueOf<SettingBytes>(entry);
    return !field || field->Get().empty();
  }
  return GetSettingValueText(id).value_or("") == GetSettingDefaultText(id).value_or("");
}

// Returns false when the default could not be set.
bool ResetToDefault(GlobalSettingId id) {
  if (IsAtDefault(id, *GetSettingEntry(id))) return true;
  std::optional<std::string> default_text = GetSettingDefaultText(id);
  const char* name = GetSettingEntry(id)->name;
  std::string text = default_text.value_or("");
  LogMaskedStrict(kLogCore, "Settings: resetting \"%S\" to default value \"%s\"", name,
                  SettingTextForLog(id, text.c_str()));
  if (SetSettingFromText(id, text.c_str())) return true;
  LogMaskedStrict(kLogCore, "Settings: cannot apply default value for \"%S\"", name);
  return false;
}

}  // namespace

void DumpSettingsToDict(BencodedDict* dict, uint32_t class_mask) {
  NetworkLockGuard lock;
  ForEachGlobalSetting([&](GlobalSettingId, const SettingDescriptor& entry) {
    if (class_mask == 0 || (entry.flags() & class_mask)) PutSettingInFileDict(entry, dict);
  });
}

void SaveNonDefaultSettings(BencodedDict* dict, uint32_t class_mask) {
  NetworkLockGuard lock;
  ForEachGlobalSetting([&](GlobalSettingId id, const SettingDescriptor& entry) {
    if ((entry.flags() & class_mask) && !IsAtDefault(id, entry)) PutSettingInFileDict(entry, dict);
  });
}

bool ApplySettingsDict(const BencodedDict& dict, bool* changed) {
  *changed = false;
  bool result = true;
  std::set<GlobalSettingId> applied;
  for (const auto& [key, value] : dict) {
    std::string name(BencKeyLess::CStringPart(key));
    if (!ApplyOne(name, value, &applied, changed)) result = false;
  }
  // A setting of both classes comes twice; the second time it is at its
  // default already.
  std::vector<GlobalSettingId> candidates = ListSettingsByFlags(kSettingClassAdvanced);
  std::vector<GlobalSettingId> managed = ListSettingsByFlags(kSettingClassManaged);
  candidates.insert(candidates.end(), managed.begin(), managed.end());
  for (GlobalSettingId id : candidates) {
    if (IsSettingReadOnly(id) || applied.count(id)) continue;
    if (!ResetToDefault(id)) result = false;
  }
  return result;
}

}  // namespace zuza
