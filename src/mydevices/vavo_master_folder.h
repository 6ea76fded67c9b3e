#pragma once
// VavoMasterFolder: the owner's my-devices folder, through which the owner's
// devices share their folder list. This build makes none (the
// MasterFolderController holds no such folder), so only the record that
// lookups answer with is declared: FolderInfo, one entry of the folder list,
// with the fields its readers use.

#include <cstdint>
#include <memory>
#include <string>

namespace zuza {

class FolderKey;

class VavoMasterFolder {
 public:
  struct FolderInfo;
};

// One folder shared among the owner's devices. A value owned by the folder
// list; copies share the key.
struct VavoMasterFolder::FolderInfo {
  // The id the folder object carries on each device.
  uint64_t id = 0;
  // Secret-based or certificate-managed; none when the record could not
  // make one.
  std::shared_ptr<FolderKey> key;
  std::string name;
  // Seconds since the Unix epoch.
  int64_t create_time = 0;
};

}  // namespace zuza
