#pragma once
// VavoMasterFolder: the owner's my-devices folder, through which the owner's
// devices share their folder list. This build makes none (the
// MasterFolderController holds no such folder), so only the record type that
// lookups answer with is declared: FolderInfo, one entry of the folder list.

namespace zuza {

class VavoMasterFolder {
 public:
  struct FolderInfo;
};

}  // namespace zuza
