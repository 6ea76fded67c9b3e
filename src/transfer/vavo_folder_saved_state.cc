// VavoFolder's record in the manager's saved state: the transfer's keys,
// then the folder's own in a fixed order, so that a folder saved, restored
// and saved again comes out byte for byte the same. Restoring also finishes
// a pending deletion that an earlier removal could not complete.

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "invites/master_invite.h"
#include "invites/slave_invite.h"
#include "transfer/folder_state.h"
#include "transfer/folder_ui_data.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// The my-devices folder (1) and the other service folder kinds (2, 3).
bool IsServiceFolderType(int32_t type) {
  return type == 1 || type == 2 || type == 3;
}

}  // namespace

bool VavoFolder::SaveState(VavoSerializer& out) const {
  if (!BaseTransfer::SaveState(out)) return false;
  out.AppendString("folder_type").AppendInt(GetFolderType());
  out.AppendString("path").AppendUtf8(GetPath());
  out.AppendString("pretty_path").AppendUtf8(pretty_path_);
  out.AppendString("last_modified").AppendInt64(last_modified_);
  out.AppendString("selective_vavo").AppendInt(selective_ ? 1 : 0);
  out.AppendString("archive").AppendInt(IsArchive() ? 1 : 0);
  out.AppendString("fc_type").AppendInt(fc_type_);
  out.AppendString("invites").AppendRaw("l");
  for (const std::shared_ptr<MasterInvite>& invite : issued_invites_) {
    BencodedDict saved;
    invite->Save(saved);
    out.AppendEntity(BencView(saved));
  }
  out.AppendRaw("e");
  if (joining_invite_) {
    out.AppendString("invite");
    if (!joining_invite_->Save(out)) return false;
  }
  if (ui_data_) {
    out.AppendString("folderExData");
    ui_data_->Serialize(out);
  }
  out.AppendString("service_folder").AppendInt(IsServiceFolderType(GetFolderType()) ? 1 : 0);
  out.AppendString("delete_pending").AppendInt(delete_pending_ ? 1 : 0);
  return true;
}

bool VavoFolder::LoadFolderState(const BencodedDict& saved, std::span<const CoreListenerEntry> listeners,
                                 std::shared_ptr<DiskIO> disk_io) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetPath(saved.GetString("path"));
  pretty_path_ = saved.GetString("pretty_path");
  if (pretty_path_.empty()) pretty_path_ = GetPath();
  if (GetPath().empty()) {
    ErSetError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, false, "");
    return false;
  }
  SetPath(CanonicalizePath(GetPath()));
  last_modified_ = saved.GetInt64("last_modified", 0);
  selective_ = saved.GetInt("selective_vavo", 0) != 0;
  SetArchive(saved.GetInt("archive", 0) != 0);
  delete_pending_ = saved.GetInt("delete_pending", 0) != 0;
  fc_type_ = saved.GetInt("fc_type", 0);
  if (last_modified_ == 0) last_modified_ = GetFileMTime(GetPath().c_str()).value_or(0);

  if (!LoadState(saved, std::move(disk_io))) return false;
  const bool stopped = GetFolderState()->IsStopped();
  if (const BencodedList* invites = saved.GetListConst("invites")) {
    for (size_t i = 0; i < invites->Size(); ++i) {
      const BencodedDict* record = invites->GetDictConst(i);
      if (!record) continue;
      auto invite = std::make_shared<MasterInvite>(GetRunContext(), *record, GetDiscoverySettings(), *this);
      if (!invite->IsValid()) continue;
      if (!stopped) invite->StartDiscovery();
      issued_invites_.push_back(std::move(invite));
    }
  }
  const BencodedDict* joining = delete_pending_ ? nullptr : saved.GetDictConst("invite");
  if (joining) {
    auto invite = std::make_shared<SlaveInvite>(GetRunContext(), *joining, GetDiscoverySettings(), *this);
    if (invite->IsValid()) {
      if (!stopped) invite->StartDiscovery();
      joining_invite_ = std::move(invite);
    }
  }
  NotifyFolderLoaded(listeners);

  if (delete_pending_ && !RetryPendingDeletion()) return false;
  if (GetDateAdded() == 0) SetDateAdded(GetFileCTime(GetPath().c_str()).value_or(0));
  if (const BencodedDict* ui_data = saved.GetDictConst("folderExData"))
    ui_data_ = std::make_shared<FolderUIData>(*ui_data, this);
  LogMaskedStrict(kLogCore, "SF[%O]: Loaded folder %s, selective_vavo = %d, delete_pending = %d",
                  &GetLogKey(), GetPath().c_str(), selective_ ? 1 : 0, delete_pending_ ? 1 : 0);
  return true;
}

void VavoFolder::NotifyFolderLoaded(std::span<const CoreListenerEntry> listeners) {
  CoreLock lock;
  for (const CoreListenerEntry& entry : listeners) {
    if (entry.listener) entry.listener->OnVavoFolderLoaded(this, GetPath());
  }
}

bool VavoFolder::RetryPendingDeletion() {
  ErSetError(ErrorScope::kFolderSetup, VAVO_ERROR::SE_SM_VAVO_FOLDER_DELETE_PENDING, false, "");
  VavoMutexFile mutex_file(GetSettings());
  mutex_file.InitNew(GetPath(), GetShareId(), GetId(), false, GetFolderState(), false);
  if (!mutex_file.Check(true)) {
    LogMaskedStrict(kLogCore, "SF[%O]: Won't delete shared folder \"%s\", mutex file check failed",
                    &GetLogKey(), GetPath().c_str());
    return false;
  }
  // The removal completes: the folder is not kept.
  if (DeleteFolderTree()) return false;
  RestoreMutexFile();
  return true;
}

}  // namespace zuza
