#include "settings/setting_fields.h"

#include <atomic>
#include <utility>

#include "base/setting_values.h"
#include "platform/path_macros.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

template <typename Field>
bool StoreIn(const SettingDescriptor& entry, int64_t value) {
  Field* field = ValueOf<Field>(entry);
  if (field) field->store(static_cast<typename Field::value_type>(value), std::memory_order_relaxed);
  return field != nullptr;
}

template <typename Field>
std::optional<int64_t> LoadFrom(const SettingDescriptor& entry) {
  Field* field = ValueOf<Field>(entry);
  if (!field) return std::nullopt;
  return field->load(std::memory_order_relaxed);
}

}  // namespace

bool StoreSettingNumber(const SettingDescriptor& entry, int64_t value) {
  switch (entry.type) {
    case kSettingInt32:
      return StoreIn<SettingInt32>(entry, value);
    case kSettingFlag:
    case kSettingBool:
      return StoreIn<SettingByte>(entry, value);
    case kSettingInt64:
      return StoreIn<SettingInt64>(entry, value);
    default:
      return false;
  }
}

std::optional<int64_t> LoadSettingNumber(const SettingDescriptor& entry) {
  switch (entry.type) {
    case kSettingInt32:
      return LoadFrom<SettingInt32>(entry);
    case kSettingFlag:
    case kSettingBool:
      return LoadFrom<SettingByte>(entry);
    case kSettingInt64:
      return LoadFrom<SettingInt64>(entry);
    default:
      return std::nullopt;
  }
}

bool StoreSettingText(const SettingDescriptor& entry, std::optional<std::string> text) {
  SettingText* field = IsTextType(entry.type) ? ValueOf<SettingText>(entry) : nullptr;
  if (!field) return false;
  if (field == &g_main_settings.folders_storage_path) SetFoldersStoragePathValue(text.value_or(""));
  field->Set(std::move(text));
  return true;
}

}  // namespace zuza
