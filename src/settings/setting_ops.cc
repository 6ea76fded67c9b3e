#include "settings/setting_ops.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "settings/setting_fields.h"

namespace zuza {

namespace {

constexpr GlobalSettingId kIndexMask = 0xFFFF;

const SettingTable* TableOf(GlobalSettingId id) {
  if (id < 0) return nullptr;
  std::span<const SettingTable> tables = GetSettingTables();
  size_t table = static_cast<size_t>(id >> kSettingTableShift);
  return table < tables.size() ? &tables[table] : nullptr;
}

// Holds the network mutex while a web UI or proxy value is changed or copied.
class TableLock {
 public:
  explicit TableLock(GlobalSettingId id) {
    const SettingTable* table = TableOf(id);
    locked_ = table && table->network_locked;
    if (locked_) NetworkLock();
  }
  ~TableLock() {
    if (locked_) NetworkUnlock();
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  bool locked_;
};

std::optional<std::string> TextOrNone(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

bool IsBoolText(const char* text) {
  return StrCaseCmp(text, "true") == 0 || StrCaseCmp(text, "false") == 0 || strcmp(text, "0") == 0 ||
         strcmp(text, "1") == 0;
}

// The decimal or "true"/"false" form of a number of the descriptor's type.
std::string NumberText(SettingType type, int64_t value) {
  if (type == kSettingBool) return value ? "true" : "false";
  return std::to_string(value);
}

bool IsCredentialSetting(const char* name) {
  for (const char* secret :
       {"webui.password", "webui.salt", "webui.hashword", "proxy.password", "selfcert"}) {
    if (strcmp(name, secret) == 0) return true;
  }
  return false;
}

}  // namespace

GlobalSettingId FindSettingId(const char* name) {
  GlobalSettingId found = kNoGlobalSettingId;
  if (!name) return found;
  ForEachGlobalSetting([&](GlobalSettingId id, const SettingDescriptor& entry) {
    if (found == kNoGlobalSettingId && strcmp(entry.name, name) == 0) found = id;
  });
  return found;
}

const SettingDescriptor* GetSettingEntry(GlobalSettingId id) {
  const SettingTable* table = TableOf(id);
  if (!table) return nullptr;
  size_t index = static_cast<size_t>(id & kIndexMask);
  return index < table->entries.size() ? &table->entries[index] : nullptr;
}

int GetSettingType(GlobalSettingId id) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  return entry ? entry->type : -1;
}

int GetSettingBool(GlobalSettingId id) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  if (!entry || entry->type != kSettingBool) return -1;
  return LoadSettingNumber(*entry).value_or(0) ? 1 : 0;
}

std::optional<std::string> GetSettingValueText(GlobalSettingId id) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  if (!entry || entry->type == kSettingBlob || entry->type == kSettingBytes) return std::nullopt;
  if (IsTextType(entry->type)) {
    SettingText* field = ValueOf<SettingText>(*entry);
    if (!field) return std::nullopt;
    TableLock lock(id);
    return field->Get();
  }
  std::optional<int64_t> number = LoadSettingNumber(*entry);
  if (!number) return std::nullopt;
  return NumberText(entry->type, *number);
}

std::optional<std::string> GetSettingDefaultText(GlobalSettingId id) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  if (!entry || entry->type == kSettingBlob || entry->type == kSettingBytes) return std::nullopt;
  if (IsTextType(entry->type)) return TextOrNone(entry->default_value.text);
  return NumberText(entry->type, entry->default_value.number);
}

int ValidateSettingTypeText(SettingType type, const char* text) {
  if (!text) text = "";
  switch (type) {
    case kSettingText:
    case kSettingCText:
    case kSettingBlob:
    case kSettingBytes:
      return 0;
    case kSettingInt32:
    case kSettingFlag:
    case kSettingInt64: {
      int64_t value;
      int result = StrToInt64(text, &value);
      if (result != 0) return result;
      return type == kSettingInt32 && (value < INT32_MIN || value > INT32_MAX) ? 2 : 0;
    }
    case kSettingBool:
      return IsBoolText(text) ? 0 : 1;
  }
  return 4;
}

int ValidateSettingText(GlobalSettingId id, const char* text, bool restricted) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  if (!entry) return 4;
  if (!text) text = "";
  if (restricted && !(entry->classes & kSettingClassChangeable)) return 3;
  if (entry->check) {
    int result = entry->check(text);
    if (result != 0) return result;
  }
  // Also after a check that passed: a check of the sign alone would let an
  // int32 setting take a number that does not fit it.
  return ValidateSettingTypeText(entry->type, text);
}

bool SetSettingFromText(GlobalSettingId id, const char* text) {
  if (!text) text = "";
  if (ValidateSettingText(id, text, false) != 0) return false;
  const SettingDescriptor& entry = *GetSettingEntry(id);
  TableLock lock(id);
  switch (entry.type) {
    case kSettingText:
    case kSettingCText: {
      if (ValueOf<SettingText>(entry) == &g_webui_settings.password) return HashWebuiPassword(text);
      return StoreSettingText(entry, std::string(text));
    }
    case kSettingBool:
      return StoreSettingNumber(entry, StrCaseCmp(text, "true") == 0 || strcmp(text, "1") == 0);
    case kSettingInt32:
    case kSettingFlag:
    case kSettingInt64: {
      int64_t value;
      return StrToInt64(text, &value) == 0 && StoreSettingNumber(entry, value);
    }
    case kSettingBlob:
    case kSettingBytes:
      return false;
  }
  return false;
}

bool ResetSettingToDefault(GlobalSettingId id) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  if (!entry) return false;
  TableLock lock(id);
  switch (entry->type) {
    case kSettingText:
    case kSettingCText:
      return StoreSettingText(*entry, TextOrNone(entry->default_value.text));
    case kSettingBlob:
      if (SettingBlob16* field = ValueOf<SettingBlob16>(*entry)) {
        field->Set({});
        return true;
      }
      return false;
    case kSettingBytes:
      if (SettingBytes* field = ValueOf<SettingBytes>(*entry)) {
        field->Set({});
        return true;
      }
      return false;
    case kSettingInt32:
    case kSettingFlag:
    case kSettingBool:
    case kSettingInt64:
      return StoreSettingNumber(*entry, entry->default_value.number);
  }
  return false;
}

std::string NormalizeSettingText(GlobalSettingId id, const std::string& text) {
  if (GetSettingType(id) != kSettingBool) return text;
  return text == "true" || text == "1" ? "true" : "false";
}

bool SetSettingReadOnly(const char* name, bool read_only) {
  const SettingDescriptor* entry = GetSettingEntry(FindSettingId(name));
  if (!entry) return false;
  entry->read_only.store(read_only ? 1 : 0, std::memory_order_relaxed);
  return true;
}

bool IsSettingReadOnly(const char* name) {
  return IsSettingReadOnly(FindSettingId(name));
}

bool IsSettingReadOnly(GlobalSettingId id) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  return entry && entry->read_only.load(std::memory_order_relaxed) != 0;
}

std::vector<GlobalSettingId> ListSettingsByFlags(uint32_t class_mask) {
  std::vector<GlobalSettingId> ids;
  ForEachGlobalSetting([&](GlobalSettingId id, const SettingDescriptor& entry) {
    if (entry.classes & class_mask & 0xF0) ids.push_back(id);
  });
  return ids;
}

const char* SettingTextForLog(GlobalSettingId id, const char* text) {
  const SettingDescriptor* entry = GetSettingEntry(id);
  if (entry && IsCredentialSetting(entry->name)) return "***";
  return text ? text : "";
}

}  // namespace zuza
