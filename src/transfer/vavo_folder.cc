// VavoFolder: construction, destruction, the folder's simple answers and its
// files controller.

#include "transfer/vavo_folder.h"

#include <algorithm>
#include <utility>

#include "base/path_text.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "files/file_names.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/managed_folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_state.h"
#include "transfer/folder_ui_data.h"
#include "transfer/transfer_host.h"

namespace zuza {

VavoFolder::VavoFolder(const RunContext& creator) : BaseTransfer(creator, nullptr) {}

VavoFolder::~VavoFolder() {
  // The files controller goes before the listeners hear that the folder
  // goes: nothing of it reports to the folder afterwards.
  Shutdown();
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderDestroyed, static_cast<BaseTransfer*>(this));
  issued_invites_.clear();
  joining_invite_.reset();
  ui_data_.reset();
}

bool VavoFolder::IsOwner() const {
  const std::shared_ptr<FolderKey>& key = GetKey();
  if (!key) return false;
  // A managed key's write entry may lag behind its access entry; ownership
  // follows the access entry alone.
  if (key->IsManaged()) return static_cast<const ManagedFolderKey&>(*key).HasOwnEntryInForce();
  return key->CanWrite();
}

std::string VavoFolder::GetName() const {
  return PathFileName(GetPath().c_str());
}

std::string VavoFolder::PrefsFolderName() const {
  return GetSettings()->Get<std::string>(kTransferJobPrefsFolderName);
}

std::string VavoFolder::GetArchivePath() const {
  ZUZA_DCHECK_CORE_LOCKED();
  return CombinePath(CombinePath(GetPath(), PrefsFolderName()), "Archive");
}

void VavoFolder::UpdateLastModified(int64_t time) {
  ZUZA_DCHECK_CORE_LOCKED();
  last_modified_ = std::max(last_modified_, time);
}

const std::shared_ptr<FolderUIData>& VavoFolder::GetFolderUIData() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!ui_data_) ui_data_ = std::make_shared<FolderUIData>(this);
  return ui_data_;
}

void VavoFolder::OnSettingsLoaded() {
  // A folder never skips locked files, whatever the stores above it say; a
  // read-only setting is kept (the store logs the refusal).
  GetSettings()->SetByIndex<bool>(kTransferJobSkipLockedFiles, false);
}

void VavoFolder::OnUserAccessTypeChanged(const std::shared_ptr<UserIdentity>& /*identity*/,
                                         FolderAccessType /*before*/, FolderAccessType /*after*/) {
  if (TransferHost* host = GetTransferHost()) host->ReportPermissionChange();
}

void VavoFolder::ApplyDeleteToTrash() {
  SetUsesSyncTrash(GetRunContext()->main_settings()->use_synctrash_folder.load(std::memory_order_relaxed) !=
                   0);
}

void VavoFolder::SetUsesSyncTrash(bool on) {
  ZUZA_DCHECK_CORE_LOCKED();
  use_sync_trash_ = on;
  if (GetFilesController()) GetFilesController()->SetArchiveEnabled(on);
}

void VavoFolder::NotifyAccessChanged() {
  GetListeners().Notify(&VavoCoreListener::OnVavoFolderAccessChanged, static_cast<BaseTransfer*>(this));
}

void VavoFolder::NotifyAccessListChanged() {
  NotifyAccessChanged();
}

void VavoFolder::StartDiscovery() {
  ZUZA_DCHECK_CORE_LOCKED();
  // A folder still joining has no share of its own to look for yet.
  if (delete_pending_ || (GetKey() && GetKey()->IsPending())) return;
  BaseTransfer::StartDiscovery();
}

std::shared_ptr<VavoFilesController> VavoFolder::MakeFilesController() const {
  if (!GetKey() || GetKey()->IsPending() || delete_pending_) return nullptr;
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(GetRunContext(), fc_type_);
  if (controller) controller->SetArchiveFolder(IsArchive());
  return controller;
}

std::string VavoFolder::FilesRootPath() const {
  return VavoFilesController::IsVirtualType(fc_type_) ? std::string() : GetPath();
}

// The folder is its controller's listener from the start: the
// initialisation's own events reach it too.
std::shared_ptr<VavoFilesController> VavoFolder::CreateFilesController(bool create_flag) {
  std::shared_ptr<VavoFilesController> controller = MakeFilesController();
  if (!controller) return nullptr;
  controller->InitNew(FilesRootPath(), GetKey(), GetId(), create_flag, selective_, this,
                      GetDiskIO(), GetFolderState(), GetActivityMonitor());
  return controller;
}

std::shared_ptr<VavoFilesController> VavoFolder::LoadFilesController(const BencodedDict& saved) {
  std::shared_ptr<VavoFilesController> controller = MakeFilesController();
  if (!controller) return nullptr;
  controller->InitFromDict(FilesRootPath(), GetKey(), GetId(), saved, selective_, this, GetDiskIO(),
                           GetFolderState(), GetActivityMonitor(), !IgnoresGlobalPause());
  return controller;
}

}  // namespace zuza
