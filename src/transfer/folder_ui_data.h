#pragma once
// FolderUIData: what only the user interfaces keep of a folder across
// restarts: whether the user was told, once, of local changes in a folder
// this device may not change. The folder makes it on first use and saves it
// under "folderExData" of its record.
//
// Saved form: "d22:wasRoChangesNotifShowni0e" or "...i1ee"; a saved value
// other than 1 loads as false.
//
// The flag only makes sense for a read-only folder: the accessors report an
// assertion (and go on) when the folder's key can write.
//
// Ownership: shared by its folder (never null), which it points back to and
// which outlives it. Threads: the core message thread.

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"

namespace zuza {

class BaseTransfer;

class FolderUIData {
 public:
  explicit FolderUIData(const BaseTransfer* folder);
  FolderUIData(const BencodedDict& saved, const BaseTransfer* folder);

  void Serialize(VavoSerializer& serializer) const;

  bool WasRoChangesNotifShown() const;
  void SetRoChangesNotifShown(bool shown);

 private:
  // Reports an assertion when the folder's key can write.
  void CheckReadOnly() const;

  bool ro_changes_notif_shown_ = false;
  const BaseTransfer* folder_;
};

}  // namespace zuza
