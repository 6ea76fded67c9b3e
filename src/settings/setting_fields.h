#pragma once
// Shared by the settings operations: ids from table positions, a walk over
// every descriptor, and typed access to a descriptor's value field. Callers
// take whatever lock their operation needs (see setting_ops.h and
// settings_file.h); the fields themselves are safe to read from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/log.h"
#include "settings/setting_descriptors.h"

namespace zuza {

inline constexpr int kSettingTableShift = 16;

inline GlobalSettingId MakeGlobalSettingId(size_t table, size_t index) {
  return static_cast<GlobalSettingId>(table << kSettingTableShift | index);
}

// Calls visit(id, descriptor) for every setting, tables in order, entries in
// order.
template <typename Visit>
void ForEachGlobalSetting(Visit&& visit) {
  std::span<const SettingTable> tables = GetSettingTables();
  for (size_t table = 0; table < tables.size(); ++table) {
    std::span<const SettingDescriptor> entries = tables[table].entries;
    for (size_t index = 0; index < entries.size(); ++index)
      visit(MakeGlobalSettingId(table, index), entries[index]);
  }
}

inline bool IsTextType(SettingType type) {
  return type == kSettingText || type == kSettingCText;
}

// The value field of the kind the rows give the descriptor's type; a row
// whose field does not fit its type is a fault of the tables.
template <typename Field>
Field* ValueOf(const SettingDescriptor& entry) {
  Field* const* field = std::get_if<Field*>(&entry.value);
  return LOG_ASSERT(field) ? *field : nullptr;
}

// Stores a number into the field of a number or bool descriptor: int32 keeps
// the low 32 bits, flag and bool the low byte. False for other types.
bool StoreSettingNumber(const SettingDescriptor& entry, int64_t value);
// The number held by a number or bool descriptor; none for other types.
std::optional<int64_t> LoadSettingNumber(const SettingDescriptor& entry);
// Stores a text or ctext value (none: no text). The folders storage path is
// also what the path macros expand %FOLDERS_STORAGE% to (platform/path_macros.h),
// kept in step here whichever way the setting changes. False for other types.
bool StoreSettingText(const SettingDescriptor& entry, std::optional<std::string> text);

}  // namespace zuza
