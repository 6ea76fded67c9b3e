#include "transfer/folder_ui_data.h"

#include "base/log.h"
#include "identity/folder_key.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr const char* kNotifShownKey = "wasRoChangesNotifShown";

}  // namespace

FolderUIData::FolderUIData(const BaseTransfer* folder) : folder_(folder) {}

FolderUIData::FolderUIData(const BencodedDict& saved, const BaseTransfer* folder)
    : ro_changes_notif_shown_(saved.GetInt64(kNotifShownKey) == 1), folder_(folder) {}

void FolderUIData::Serialize(VavoSerializer& serializer) const {
  serializer.AppendRaw("d")
      .AppendString(kNotifShownKey)
      .AppendInt(ro_changes_notif_shown_ ? 1 : 0)
      .AppendRaw("e");
}

bool FolderUIData::WasRoChangesNotifShown() const {
  CheckReadOnly();
  return ro_changes_notif_shown_;
}

void FolderUIData::SetRoChangesNotifShown(bool shown) {
  CheckReadOnly();
  ro_changes_notif_shown_ = shown;
}

void FolderUIData::CheckReadOnly() const {
  const std::shared_ptr<FolderKey>& key = folder_->GetKey();
  LOG_ASSERT(!key || !key->CanWrite());
}

}  // namespace zuza
