#include "mydevices/md_shared_storage.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "mydevices/md_record_files.h"

namespace zuza {

namespace {

// The tree of a store's JSON text. A number with a fraction stays a number
// (the plain tree would make it none, as null is), and a member name with
// a NUL byte keeps a byte in its place that no key may hold, so both are
// refused like any other value or key that is no entry's.
class StoreJson final : public BencJson {
 public:
  void OnDouble(double) override { OnInteger(0); }
  void OnKey(const char* text, size_t length) override {
    std::string name(text, length);
    std::replace(name.begin(), name.end(), '\0', '/');
    BencJson::OnKey(name.c_str(), name.size());
  }
};

bool IsStoredEntry(MdRecordKind kind) {
  const auto index = static_cast<uint32_t>(kind);
  return index <= static_cast<uint32_t>(MdRecordKind::kCommands);
}

std::string StringValueOf(const BencEntity& value) {
  size_t length = 0;
  const char* bytes = value.GetStringPtr(&length);
  return bytes ? std::string(bytes, length) : std::string();
}

}  // namespace

int MdSharedStorage::DataEntry::Load(const BencodedDict& dict) {
  const BencEntity* data = dict.Find("data");
  data_ = data ? StringValueOf(*data) : std::string();
  return 0;
}

int MdSharedStorage::DataEntry::Save(BencodedDict* dict) const {
  dict->Remove("data");
  dict->SetStringObj("data", data_);
  return 0;
}

void MdSharedStorage::DataEntry::SetData(const std::string& data) {
  LOG_ASSERT(IsStoredEntry(kind_));
  if (!data.empty() && data == data_) return;
  data_ = data;
  MarkDirty();
}

void MdSharedStorage::DataEntry::MarkDeleted() {
  LOG_ASSERT(IsStoredEntry(kind_));
  deleted_ = true;
  MarkDirty();
}

bool MdSharedStorage::IsValidKey(std::string_view key) {
  return IsSafePathComponent(key) && key.size() <= NAME_MAX;
}

int MdSharedStorage::SetFromJson(std::string_view text) {
  if (text.empty()) return 1;
  StoreJson json;
  JsonStatus status = json.Parse(text.data(), static_cast<ptrdiff_t>(text.size()));
  if (status == kJsonOk) status = json.Parse(nullptr);
  if (status != kJsonOk) {
    LogMasked(kLogMyDevices, "MD: Failed to parse json string, error %d", static_cast<int>(status));
    return 1;
  }
  const BencodedDict* members = json.Root().GetDictConst(0);
  if (!members) return 1;
  for (const auto& [key, value] : *members) {
    if (!IsValidKey(key)) return 1;
    if (value.IsString()) {
      DataEntry& entry = entries_[key];
      entry.SetKind(kind_);
      entry.SetData(StringValueOf(value));
    } else if (value.type() == kBencNone) {
      if (const auto found = entries_.find(key); found != entries_.end()) found->second.MarkDeleted();
    } else {
      return 1;
    }
  }
  return 0;
}

std::string MdSharedStorage::ToJsonText() const {
  BencodedDict dict;
  AddToDict(dict);
  return dict.ToJson();
}

void MdSharedStorage::AddToDict(BencodedDict& dict) const {
  for (const auto& [key, entry] : entries_) {
    dict.Remove(key.c_str());
    dict.SetStringObj(key.c_str(), entry.GetData());
  }
}

void MdSharedStorage::Load(const std::string& directory) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.IsDirty() || IsRegularFile((directory + it->first).c_str())) {
      ++it;
      continue;
    }
    LogMasked(kLogMyDevices, "MD: [load localstorage] File %S doesn't exist, erase", it->first.c_str());
    it = entries_.erase(it);
  }
  if (!DirectoryExists(directory.c_str())) return;
  std::vector<std::string> names;
  ListDirectory(&names, directory.c_str(), /*include_hidden=*/true);
  for (const std::string& name : names) {
    const std::string path = directory + name;
    // Only files are entries: a link could make one read elsewhere.
    if (!IsValidKey(name) || !IsRegularFile(path.c_str())) continue;
    BencodedDict dict;
    LoadBencodeFile(path, &dict);
    DataEntry& entry = entries_[name];
    entry.SetKind(kind_);
    if (!entry.IsDirty()) entry.Load(dict);
  }
}

bool MdSharedStorage::Save(const std::string& directory, VavoFolderScanner* scanner) {
  bool all_written = true;
  for (auto it = entries_.begin(); it != entries_.end();) {
    DataEntry& entry = it->second;
    const std::string path = directory + it->first;
    if (entry.IsDeleted()) {
      LogMasked(kLogMyDevices, "MD: [save localstorage] Remove file %S", it->first.c_str());
      DeleteFile(path.c_str());
      if (scanner) scanner->NotifyPathChanged(path, true);
      it = entries_.erase(it);
      continue;
    }
    if (entry.IsDirty()) {
      BencodedDict dict;
      entry.Save(&dict);
      if (SaveBencodeFile(path, dict, scanner)) {
        entry.ClearDirty();
      } else {
        LogMasked(kLogMyDevices, "MD: [save localstorage] Failed to save file %S", it->first.c_str());
        all_written = false;
      }
    }
    ++it;
  }
  return all_written;
}

}  // namespace zuza
