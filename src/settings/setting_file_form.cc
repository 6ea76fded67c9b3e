#include "settings/setting_file_form.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "settings/setting_fields.h"

namespace zuza {

namespace {

// The one number of its kind written even at its default.
constexpr char kAlwaysWritten[] = "check_update_beta";

std::string DefaultText(const SettingDescriptor& entry) {
  return entry.default_value.text ? entry.default_value.text : "";
}

void PutText(const SettingDescriptor& entry, BencodedDict* dict) {
  SettingText* field = ValueOf<SettingText>(entry);
  if (!field) return;
  std::string text = field->Get().value_or("");
  if (text == DefaultText(entry)) return;
  if (entry.type == kSettingText) {
    dict->SetTextCStr(entry.name, text.c_str());
  } else {
    dict->SetString(entry.name, text.data(), static_cast<ptrdiff_t>(text.size()));
  }
}

void PutNumber(const SettingDescriptor& entry, BencodedDict* dict) {
  std::optional<int64_t> value = LoadSettingNumber(entry);
  if (!value) return;
  if (entry.type == kSettingInt64) {
    dict->SetInt64(entry.name, *value);
  } else if (*value != entry.default_value.number || strcmp(entry.name, kAlwaysWritten) == 0) {
    dict->SetInt(entry.name, static_cast<int32_t>(*value));
  }
}

// A present "" is kept only where the check would let a user set it; a text
// the check refuses as empty (a user name, a mode word) falls back to its
// default.
std::string LoadedText(const SettingDescriptor& entry, const BencEntity* stored) {
  if (!stored || !stored->IsString()) return DefaultText(entry);
  std::string text = stored->GetString();
  if (!text.empty()) return text;
  return entry.check && entry.check("") != 0 ? DefaultText(entry) : text;
}

int64_t LoadedNumber(const SettingDescriptor& entry, const BencEntity* stored) {
  bool is_integer = stored && (stored->type() == kBencInt || stored->type() == kBencInt64);
  int64_t value = is_integer ? stored->GetInt64() : entry.default_value.number;
  return entry.type == kSettingBool ? value != 0 : value;
}

}  // namespace

void PutSettingInFileDict(const SettingDescriptor& entry, BencodedDict* dict) {
  switch (entry.type) {
    case kSettingText:
    case kSettingCText:
      PutText(entry, dict);
      return;
    case kSettingInt32:
    case kSettingFlag:
    case kSettingBool:
    case kSettingInt64:
      PutNumber(entry, dict);
      return;
    case kSettingBlob:
      if (SettingBlob16* field = ValueOf<SettingBlob16>(entry)) {
        std::array<uint8_t, 16> blob = field->Get();
        dict->SetString(entry.name, blob.data(), static_cast<ptrdiff_t>(blob.size()));
      }
      return;
    case kSettingBytes:
      if (SettingBytes* field = ValueOf<SettingBytes>(entry)) {
        ByteVector bytes = field->Get();
        if (!bytes.empty()) dict->SetBytes(entry.name, bytes);
      }
      return;
  }
}

void LoadSettingFromFileDict(const SettingDescriptor& entry, const BencodedDict* dict) {
  const BencEntity* stored = dict ? dict->Find(entry.name) : nullptr;
  switch (entry.type) {
    case kSettingText:
    case kSettingCText:
      StoreSettingText(entry, LoadedText(entry, stored));
      return;
    case kSettingInt32:
    case kSettingFlag:
    case kSettingBool:
    case kSettingInt64:
      StoreSettingNumber(entry, LoadedNumber(entry, stored));
      return;
    case kSettingBlob: {
      SettingBlob16* field = ValueOf<SettingBlob16>(entry);
      size_t length = 0;
      const char* bytes = stored && stored->IsString() ? stored->GetStringPtr(&length) : nullptr;
      std::array<uint8_t, 16> blob;
      if (!field || !bytes || length != blob.size()) return;
      memcpy(blob.data(), bytes, blob.size());
      field->Set(blob);
      return;
    }
    case kSettingBytes: {
      SettingBytes* field = ValueOf<SettingBytes>(entry);
      if (!field || !dict) return;
      size_t length = 0;
      const char* bytes = stored && stored->IsString() ? stored->GetStringPtr(&length) : nullptr;
      field->Set(bytes && length > 0 ? ByteVector(bytes, length) : ByteVector());
      return;
    }
  }
}

}  // namespace zuza
