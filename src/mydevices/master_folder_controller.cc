#include "mydevices/master_folder_controller.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "codec/parsed_url.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "files/path_creation.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "mydevices/master_folder_host.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_serializable.h"
#include "platform/clock_cache.h"
#include "settings/global_setting_helpers.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "transfer/folder_size_stats.h"

namespace zuza {

namespace {

constexpr const char* kLinkScheme = "zorvex://";
// How many seconds on a new folder's directory may move from the present
// one while earlier folders' directories stand in the way.
constexpr int kDirectoryAttempts = 1000;

void ControllerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ControllerLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMaskedStrictV(kLogMyDevices, format, args);
  va_end(args);
}

}  // namespace

MasterFolderController::MasterFolderController(MasterFolderHost* host) : host_(host) {}

MasterFolderController::~MasterFolderController() {
  CoreLock lock;
  transfer_secret_.reset();
  if (master_folder_) HoldFolder(nullptr);
}

void MasterFolderController::HoldFolder(VavoMasterFolder* folder) {
  master_folder_ = folder;
  SetMarkDirtyTarget(folder ? &folder->GetKindState() : nullptr);
}

std::string MasterFolderController::GetMasterSecretText() const {
  if (!master_folder_) return std::string();
  const std::shared_ptr<FolderKey>& key = master_folder_->GetKey();
  const std::shared_ptr<VavoSecret> secret = key ? key->GetSecret() : nullptr;
  return secret ? secret->GetText() : std::string();
}

bool MasterFolderController::IsMasterFolder(uint64_t folder_id) const {
  return master_folder_ && master_folder_->GetId() == folder_id;
}

const VavoMasterFolder::FolderInfo* MasterFolderController::FindFolderInfo(uint64_t folder_id) const {
  if (!master_folder_) return nullptr;
  const VavoMasterFolder::FolderInfo* info = std::as_const(*master_folder_).FindFolderInfo(folder_id);
  return info && !info->IsRemoved() ? info : nullptr;
}

std::vector<const VavoMasterFolder::FolderInfo*> MasterFolderController::GetDisconnectedFolderInfos() const {
  std::vector<const VavoMasterFolder::FolderInfo*> infos;
  if (!master_folder_) return infos;
  for (const std::unique_ptr<VavoMasterFolder::FolderInfo>& info : std::as_const(*master_folder_).GetFolderList()) {
    if (!info->IsRemoved() && !host_->FindFolderById(info->GetId())) infos.push_back(info.get());
  }
  return infos;
}

VAVO_ERROR MasterFolderController::SetSecret(std::string_view secret, int32_t first_period,
                                             int32_t second_period) {
  if (!host_->IsStateLoaded()) {
    ControllerLog("Master Folder Controller: Zuza Manager is not initialized");
    return VAVO_ERROR::SE_SM_NOT_INITIALIZED;
  }
  if (master_folder_) {
    ControllerLog("Master Folder Controller: master folder exists");
    return VAVO_ERROR::SE_MF_ALREADY_EXISTS;
  }
  if (secret.empty() && !host_->GetUserIdentity()) {
    ControllerLog("Master Folder Controller: no identity");
    return VAVO_ERROR::SE_SM_NO_IDENTITY;
  }
  DeleteDisconnectedFolder();
  CoreLock lock;
  std::string text(secret);
  if (text.empty()) {
    std::optional<std::string> generated = VavoSecret::GenerateWithPrefixM();
    if (!generated) {
      ControllerLog("Master Folder Controller: cannot create master folder (error: %d)",
                    static_cast<int>(VAVO_ERROR::SE_UNKNOWN_ERROR));
      return VAVO_ERROR::SE_UNKNOWN_ERROR;
    }
    text = std::move(*generated);
  }
  // Named by the second it is made in. A directory of that name left by
  // an earlier folder (made and left within the same second, or not yet
  // deleted) holds that folder's identity and records: the new folder takes
  // the next second whose directory is free.
  std::string directory;
  int mkdir_error = 0;
  uint64_t stamp = static_cast<uint64_t>(CachedWallNow());
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt, ++stamp) {
    directory = host_->GetStoragePath() + "/.VavoUser" + std::to_string(stamp);
    // One directory, not its parents: the storage directory exists.
    mkdir_error = ::mkdir(directory.c_str(), 0755) == 0 ? 0 : errno;
    if (mkdir_error != EEXIST) break;
  }
  if (mkdir_error != 0) {
    ControllerLog("Master Folder Controller: MasterFolderController: failed to create folder \"%s\" - %d",
                  directory.c_str(), mkdir_error);
  }
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  VavoMasterFolder* folder = host_->AddMasterFolder(directory, text, &error);
  if (!folder) {
    if (error == VAVO_ERROR::SE_NO_ERROR) error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    ControllerLog("Master Folder Controller: cannot create master folder (error: %d)",
                  static_cast<int>(error));
    return error;
  }
  HoldFolder(folder);
  if (!secret.empty()) {
    folder->TryLoadIdentity();
    peer_wait_limit_ = first_period;
    stall_limit_ = second_period;
    watch_mark_ = CachedNow();
  } else {
    folder->SaveIdentity();
  }
  GetCoreListenerList().Notify(&VavoCoreListener::OnMasterFolderCreated, static_cast<BaseTransfer*>(folder));
  return VAVO_ERROR::SE_NO_ERROR;
}

std::string MasterFolderController::GetConnectDeviceLink() {
  CoreLock lock;
  std::string secret_text;
  const char* type = "if";
  if (master_folder_) {
    secret_text = GetMasterSecretText();
    type = "mf";
  } else {
    const std::shared_ptr<RunContext> context = host_->GetRunContext();
    transfer_secret_ = context ? VavoTransferSecret::CreateWithNewSecret(context, this) : nullptr;
    if (transfer_secret_) secret_text = transfer_secret_->GetSecretText();
  }
  return std::string(kLinkScheme) + secret_text + "/?t=mf&st=" + type +
         "&dn=" + UrlEncode(host_->GetDeviceName());
}

int MasterFolderController::ApplyLink(std::string_view link) {
  ControllerLog("Master Folder Controller: apply link");
  const parsed_url url(link);
  if (!url.valid) {
    ControllerLog("Master Folder Controller: cannot parse link");
    return 1;
  }
  const std::string& secret_text = url.host;
  std::string t;
  std::string st;
  url.GetQueryParam("t", &t, true);
  url.GetQueryParam("st", &st, true);
  if (secret_text.empty() || t != "mf" || st.empty()) {
    ControllerLog("Master Folder Controller: invalid link");
    return 1;
  }
  if (!VavoSecret::Create(secret_text)) {
    ControllerLog("Master Folder Controller: invalid secret");
    return 1;
  }
  if (st == "mf") {
    CoreLock lock;
    if (master_folder_) {
      ControllerLog("Master Folder Controller: master folder exists");
      return static_cast<int>(VAVO_ERROR::SE_MF_ALREADY_EXISTS);
    }
    return static_cast<int>(SetSecret(secret_text, kConnectPeriod, kConnectPeriod));
  }
  if (st == "if") {
    if (!master_folder_) {
      const VAVO_ERROR error = SetSecret("", kConnectPeriod, kConnectPeriod);
      if (error != VAVO_ERROR::SE_NO_ERROR) {
        ControllerLog("Master Folder Controller: cannot create master folder (error: %d)",
                      static_cast<int>(error));
        return static_cast<int>(error);
      }
    }
    const std::shared_ptr<RunContext> context = host_->GetRunContext();
    transfer_secret_ = context ? VavoTransferSecret::Create(context, secret_text, this) : nullptr;
    if (transfer_secret_ && master_folder_)
      transfer_secret_->SendSecret(GetMasterSecretText(), "ms");
    return 0;
  }
  ControllerLog("Master Folder Controller: invalid parameter");
  return 1;
}

// A secret from a hand-over other than the one held is from a link this
// device no longer offers: it is ignored.
int MasterFolderController::OnSecretReceived(VavoTransferSecret* transfer, const std::string& secret,
                                             const std::string& data) {
  if (transfer != transfer_secret_.get()) {
    LogAssertFailed(__FILE__, __LINE__);
    return 1;
  }
  if (data == "ms") return static_cast<int>(SetSecret(secret, kConnectPeriod, kConnectPeriod));
  LogAssertFailed(__FILE__, __LINE__);
  return 1;
}

void MasterFolderController::OnTransferFinished(VavoTransferSecret* /*transfer*/, int code) {
  if (code != 0) LogAssertFailed(__FILE__, __LINE__);
}

VAVO_ERROR MasterFolderController::DisconnectMasterFolder(bool force, bool keep_identity) {
  ControllerLog("Master Folder Controller: disconnect master folder, force:%d, keep identity:%d",
                force ? 1 : 0, keep_identity ? 1 : 0);
  CoreLock lock;
  if (!master_folder_) {
    ControllerLog("Master Folder Controller: no master folder");
    return VAVO_ERROR::SE_FS_NO_FOLDER;
  }
  if (!keep_identity && !master_folder_->Disconnect()) return VAVO_ERROR::SE_UNKNOWN_ERROR;
  DeleteDisconnectedFolder();
  disconnected_folder_ = master_folder_;
  HoldFolder(nullptr);
  disconnect_time_ = CachedNow();
  if (!keep_identity) {
    host_->SetIdentity(nullptr);
    GetCoreListenerList().Notify(&VavoCoreListener::OnMasterFolderDisconnected);
  }
  if (force || disconnected_folder_->IsWaitingIdentity()) DeleteDisconnectedFolder();
  return VAVO_ERROR::SE_NO_ERROR;
}

void MasterFolderController::DeleteDisconnectedFolder() {
  CoreLock lock;
  if (!disconnected_folder_) return;
  ControllerLog("Master Folder Controller: delete disconnected folder");
  VavoMasterFolder* folder = disconnected_folder_;
  disconnected_folder_ = nullptr;
  folder->Shutdown();
  if (!host_->RemoveFolderById(folder->GetId(), true, false)) {
    LogAssertFailed(__FILE__, __LINE__);
    ControllerLog("Master Folder Controller: Can't remove master folder from Zuza");
  }
}

void MasterFolderController::SetMasterFolder(VavoMasterFolder* folder) {
  if (!folder) {
    ControllerLog("Master Folder Controller: Can't set NULL as Master Folder");
    return;
  }
  if (folder->IsDisconnected()) {
    if (disconnected_folder_) LogAssertFailed(__FILE__, __LINE__);
    disconnected_folder_ = folder;
    disconnect_time_ = CachedNow();
    if (master_folder_) DeleteDisconnectedFolder();
    return;
  }
  if (master_folder_) {
    LogAssertFailed(__FILE__, __LINE__);
    ControllerLog("Master Folder Controller: set master folder when master folder is not NULL");
  }
  HoldFolder(folder);
  DeleteDisconnectedFolder();
}

void MasterFolderController::GiveUpJoin(int32_t state, void (VavoCoreListener::*notification)()) {
  master_folder_->Stop(false);
  master_folder_->SetConnectState(state);
  GetCoreListenerList().Notify(notification);
}

void MasterFolderController::SecondsTick() {
  const int64_t now = CachedNow();
  if (transfer_secret_ && transfer_secret_->IsDone()) transfer_secret_.reset();
  if (disconnected_folder_ && now - disconnect_time_ > 30) DeleteDisconnectedFolder();
  if (!master_folder_ || !master_folder_->IsWaitingIdentity()) return;
  switch (master_folder_->GetConnectState()) {
    case VavoMasterFolder::kWaitingForPeer:
      if (now < watch_mark_ + peer_wait_limit_) {
        if (!master_folder_->GetPeers().empty()) {
          master_folder_->SetConnectState(VavoMasterFolder::kReceiving);
          watch_mark_ = now;
        }
      } else {
        GiveUpJoin(VavoMasterFolder::kNoPeers, &VavoCoreListener::OnMasterFolderJoinNoPeers);
      }
      break;
    case VavoMasterFolder::kReceiving: {
      FolderSizeStats sum = master_folder_->GetSizeStats();
      sum.Add(master_folder_->GetAccumulatedSizeStats());
      const int64_t progress = static_cast<int64_t>(sum.CurrentSizeOnDisk().GetSize());
      if (progress != last_progress_) {
        last_progress_ = progress;
        watch_mark_ = now;
      } else if (now >= watch_mark_ + stall_limit_) {
        GiveUpJoin(VavoMasterFolder::kStalled, &VavoCoreListener::OnMasterFolderJoinStalled);
      }
      break;
    }
    default:
      break;
  }
}

void MasterFolderController::PrepareShutdown() {
  CoreLock lock;
  transfer_secret_.reset();
  if (master_folder_ && master_folder_->IsWaitingIdentity()) DisconnectMasterFolder(false, false);
}

void MasterFolderController::ShutdownFolders() {
  CoreLock lock;
  if (master_folder_) master_folder_->Shutdown();
  if (disconnected_folder_) disconnected_folder_->Shutdown();
  HoldFolder(nullptr);
  disconnected_folder_ = nullptr;
}

int32_t MasterFolderController::GetDefaultVavoLevel() const {
  return master_folder_ ? master_folder_->GetDefaultVavoLevel() : -1;
}

bool MasterFolderController::SetDefaultVavoLevel(int32_t level) {
  if (level == GetDefaultVavoLevel()) return true;
  if (level < 0 || level > 2) {
    LogAssertFailed(__FILE__, __LINE__);
    SaveSettings();
    return false;
  }
  const uint8_t aod = level == 2 ? 1 : 0;
  const uint8_t auto_add = level == 0 ? 0 : 1;
  if (g_main_settings.is_aod.load(std::memory_order_relaxed) != aod) {
    CoreLock lock;
    g_main_settings.is_aod.store(aod, std::memory_order_relaxed);
    if (master_folder_) master_folder_->SetAod(aod != 0);
  }
  if (g_main_settings.md_auto_add_folders.load(std::memory_order_relaxed) != auto_add) {
    g_main_settings.md_auto_add_folders.store(auto_add, std::memory_order_relaxed);
    if (master_folder_) master_folder_->UpdateDefaultMode();
  }
  if (master_folder_) master_folder_->SetVostrelModeInitialized(true);
  SaveSettings();
  return true;
}

std::string MasterFolderController::GetFoldersStoragePath() const {
  std::string path = g_main_settings.folders_storage_path.Get().value_or("");
  if (path.empty()) {
    // Joined as text: an unset HOME still gives an absolute path.
    const char* home = std::getenv("HOME");
    path = std::string(home ? home : "") + "/Quorvik Zuza";
  }
  if (path.back() == '/') path.pop_back();
  return path;
}

bool MasterFolderController::SetFoldersStoragePath(std::string_view path) {
  const std::string text(path);
  if (text.empty() || text == g_main_settings.folders_storage_path.Get().value_or("")) return true;
  zuza::SetFoldersStoragePath(text.c_str());
  return CreateDirectoryTree(text);
}

}  // namespace zuza
