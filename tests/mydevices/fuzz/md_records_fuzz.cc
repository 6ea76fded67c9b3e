// The my-devices records come from files that the owner's other devices
// wrote, and the shared stores from the user interfaces' JSON: any bytes
// read as a record file either load as one dictionary or leave the target
// alone; every record read from it is judged by IsValid and writes itself
// to a dictionary that reads back to the same record; any bytes as a
// store's JSON answer 0 or 1, and its save writes and deletes files of the
// store's directory only.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "identity/folder_key.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_shared_storage.h"
#include "platform/whole_file.h"

using namespace zuza;

namespace {

// A directory of its own for the whole run: the record file, and the store
// directory beside it.
class Sandbox {
 public:
  Sandbox() {
    InstallLogWriter(&quiet_);
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuza_fuzz_md_records_XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    root_ = pattern;
    if (mkdir((root_ + "/records").c_str(), 0700) != 0 || mkdir((root_ + "/store").c_str(), 0700) != 0)
      abort();
  }
  ~Sandbox() {
    RemoveDirectoryTree(root_.c_str());
    InstallLogWriter(nullptr);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string RecordFile() const { return root_ + "/records/input.dat"; }
  std::string StoreDir() const { return root_ + "/store/"; }
  std::vector<std::string> Listed(const std::string& directory) const {
    std::vector<std::string> names;
    if (!ListDirectory(&names, directory.c_str(), true)) abort();
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::string& root() const { return root_; }

 private:
  QuietLogWriter quiet_;
  std::string root_;
};

Sandbox& Box() {
  static Sandbox sandbox;
  return sandbox;
}

BencodedDict Written(const MdSerializable& record) {
  BencodedDict dict;
  if (record.Save(&dict) != 0) abort();
  return dict;
}

void CheckRecords(const BencodedDict& dict) {
  using Folder = VavoMasterFolder;
  const Folder::DeviceInfo device(dict);
  const Folder::DeviceInfo device_again(Written(device));
  if (device.Differs(device_again) || device.IsValid() != device_again.IsValid() ||
      device.GetName() != device_again.GetName() || !(device.GetPeerId() == device_again.GetPeerId()) ||
      device.IsDisconnected() != device_again.IsDisconnected())
    abort();

  const Folder::FolderMode mode(dict);
  const Folder::FolderMode mode_again(Written(mode));
  if (mode.GetId() != mode_again.GetId() || mode.GetMode() != mode_again.GetMode() ||
      mode.IsAdded() != mode_again.IsAdded() || mode.IsValid() != mode_again.IsValid())
    abort();

  const Folder::FolderInfo folder(dict, nullptr);
  if (folder.GetKey()) {
    BencodedDict saved;
    if (folder.Save(&saved) == 0) {
      const Folder::FolderInfo folder_again(saved, nullptr);
      if (!folder_again.GetKey() || folder_again.GetId() != folder.GetId() ||
          folder_again.GetName() != folder.GetName() || folder_again.GetStatus() != folder.GetStatus() ||
          folder_again.GetCreateTime() != folder.GetCreateTime() ||
          !FolderKey::SameKeyId(*folder_again.GetKey(), *folder.GetKey()) ||
          folder_again.IsValid() != folder.IsValid())
        abort();
    }
  } else if (folder.IsValid()) {
    abort();
  }

  const Folder::InviteInfo invite(dict);
  const Folder::InviteInfo invite_again(Written(invite));
  if (invite.GetKey() != invite_again.GetKey() || invite.GetValidTill() != invite_again.GetValidTill() ||
      (invite.IsValid() && !invite_again.IsValid()))
    abort();

  const Folder::RequestInfo request(dict);
  const Folder::RequestInfo request_again(Written(request));
  if (request.GetUserId() != request_again.GetUserId() || request.GetInvite() != request_again.GetInvite() ||
      request.GetPermissions() != request_again.GetPermissions() ||
      request.IsValid() != request_again.IsValid())
    abort();
}

void CheckStore(std::string_view text) {
  const Sandbox& box = Box();
  MdSharedStorage store(MdRecordKind::kLocalStorage);
  const int result = store.SetFromJson(text);
  if (result != 0 && result != 1) abort();
  for (const auto& [key, entry] : store.GetEntries()) {
    if (!MdSharedStorage::IsValidKey(key) || entry.GetKind() != MdRecordKind::kLocalStorage) abort();
  }
  std::vector<std::string> expected;
  for (const auto& [key, entry] : store.GetEntries()) {
    if (!entry.IsDeleted()) expected.push_back(key);
  }
  if (!store.Save(box.StoreDir(), nullptr)) abort();
  if (box.Listed(box.StoreDir()) != expected) abort();
  if (box.Listed(box.root()) != std::vector<std::string>{"records", "store"}) abort();
  // Every file of the directory is an entry: a load gives back the same.
  MdSharedStorage loaded(MdRecordKind::kLocalStorage);
  loaded.Load(box.StoreDir());
  if (loaded.ToJsonText() != store.ToJsonText()) abort();
  for (const std::string& name : expected) {
    if (!DeleteFile((box.StoreDir() + name).c_str())) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& box = Box();
  const std::string path = box.RecordFile();
  if (!WriteWholeFile(path.c_str(), data, size)) abort();
  BencodedDict target;
  target.SetInt("untouched", 1);
  if (LoadBencodeFile(path, &target)) {
    CheckRecords(target);
  } else if (target.Size() != 1 || target.GetInt("untouched") != 1) {
    abort();
  }
  // A record written over whatever the file held keeps the file one whole
  // dictionary that holds the record.
  const VavoMasterFolder::RequestInfo request("U", "I", 2);
  if (UpdateBencodedFile(request, path, nullptr) != 0) abort();
  BencodedDict updated;
  if (!LoadBencodeFile(path, &updated) || VavoMasterFolder::RequestInfo(updated).GetPermissions() != 2)
    abort();
  if (box.Listed(box.root() + "/records") != std::vector<std::string>{"input.dat"}) abort();

  CheckStore(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
