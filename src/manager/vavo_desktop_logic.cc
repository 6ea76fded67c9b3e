#include "manager/vavo_desktop_logic.h"

#include <algorithm>
#include <utility>

#include "base/localized_text_table.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/placeholder_names.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/desktop_ui_sink.h"
#include "core/vavo_notification.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/files_controller_strategy.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/folder_key.h"
#include "identity/folder_link.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"
#include "settings/global_setting_helpers.h"
#include "settings/settings_values.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

// Rows of the text table.
constexpr int kRowFileAvailable = 42;  // "%s is now available on your device."
constexpr int kRowFileReceived = 43;
constexpr int kRowLinkCopied = 75;
constexpr int kRowMoreShareOptions = 76;
constexpr int kRowKeyCopied = 108;
constexpr int kRowReadOnlyKey = 110;   // "\"%s\" - Read-Only"
constexpr int kRowReadWriteKey = 111;  // "\"%s\" - Read & Write"

// The share links that VavoManager::ShareFiles' jobs hand out.
constexpr int32_t kShareFilesLinkType = 6;

// Notice callbacks of the embedded interface.
constexpr int32_t kCallbackDownloadStarted = 48;
constexpr int32_t kCallbackShareFilesLink = 49;

bool FirstRunDone() {
  return g_main_settings.is_firstrun_window_shown.load() != 0;
}

bool ShowShareFileDialog() {
  return g_main_settings.show_share_file_dialog.load() != 0;
}

std::string FormatRow(int row, const std::string& argument) {
  return FormatString(LocalizedTextTable::Get(row), argument.c_str());
}

// {"value": {"id": "<decimal id>"}} plus the link when given, as JSON.
std::string TransferPayload(uint64_t id, const std::string* link) {
  BencodedDict payload;
  BencodedDict* value = payload.AddDict("value");
  value->SetText("id", std::to_string(id));
  if (link) value->SetText("link", *link);
  return payload.ToJson();
}

// A known peer (non-zero short id, with a slot in the availability table)
// holds the entry's whole current version.
bool HasOnlineCopy(const BaseTransfer& transfer, FilesAvailability& availability,
                   const VavoFileEntry& entry) {
  return std::any_of(transfer.GetPeers().begin(), transfer.GetPeers().end(),
                     [&](const std::shared_ptr<VavoPeer>& peer) {
                       return peer && peer->GetPeerID().ShortId() != 0 && peer->GetSlotIndex() != -1 &&
                              availability.PeerHasWholeFile(*peer, entry);
                     });
}

}  // namespace

class VavoDesktopLogic::FileEntryDownloadedTaskOpen final : public FileEntryDownloadedTaskBase {
 public:
  FileEntryDownloadedTaskOpen(VavoFileEntry* entry, bool open, int64_t created)
      : FileEntryDownloadedTaskBase(entry), open_(open), created_(created) {}

  void Run(VavoDesktopLogic& logic, const VavoFileEntry& entry) const override {
    if (open_ && GetMonotonicSeconds() - created_ <= kOpenWindowSeconds) {
      VavoPlatformAPI::OpenDownloadedFile(entry.GetDiskPath());
      return;
    }
    logic.manager_.PostNotification(std::make_shared<VavoNotificationOpenPath>(
        kNotificationTypeFileReceived, LocalizedTextTable::Get(kRowFileReceived),
        FormatRow(kRowFileAvailable, entry.GetName()), entry.GetPathOnDisk(), std::span<const std::string>(),
        false));
  }

 private:
  const bool open_;
  const int64_t created_;
};

// The event text stays with the task for a caller that gives one; nothing
// here acts on it.
class VavoDesktopLogic::FileEntryDownloadedTaskEvent final : public FileEntryDownloadedTaskBase {
 public:
  FileEntryDownloadedTaskEvent(VavoFileEntry* entry, std::string event)
      : FileEntryDownloadedTaskBase(entry), event_(std::move(event)) {}
  void Run(VavoDesktopLogic& /*logic*/, const VavoFileEntry& /*entry*/) const override {}

 private:
  const std::string event_;
};

bool VavoDesktopLogic::FileEntryDownloadedTaskBase::IsFor(const VavoFileEntry& entry) const {
  return entry_.entry == &entry && entry_.serial == entry.serial;
}

VavoDesktopLogic::VavoDesktopLogic(VavoManager& manager) : manager_(manager) {
  RegisterCoreListener(CoreListenerEntry(this, "VavoDesktopLogic"));
}

VavoDesktopLogic::~VavoDesktopLogic() {
  UnregisterCoreListener(this);
}

bool VavoDesktopLogic::IsReady() const {
  return manager_.IsStateLoaded();
}

VAVO_ERROR VavoDesktopLogic::Delay(DelayedTask task) {
  std::lock_guard<std::mutex> lock(mutex_);
  delayed_tasks_.push_back(std::move(task));
  return VAVO_ERROR::SE_SD_OPERATION_DELAYED;
}

void VavoDesktopLogic::ReportError(VAVO_ERROR code, std::string_view folder, std::string_view path) const {
  if (DesktopUISink* ui = manager_.GetDesktopUI()) ui->ShowErrorWindow(static_cast<int32_t>(code), folder, path);
}

void VavoDesktopLogic::ReportFileAction(std::string_view action) const {
  manager_.GetUsageEvents().ReportFileAction(action, GetMonotonicSeconds());
}

size_t VavoDesktopLogic::CountDelayedTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delayed_tasks_.size();
}

size_t VavoDesktopLogic::CountDownloadedFileTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloaded_tasks_.size();
}

VAVO_ERROR VavoDesktopLogic::FindEntryForPath(const std::string& path, BaseTransfer** transfer,
                                              VavoFileEntry** entry) const {
  *transfer = nullptr;
  *entry = nullptr;
  std::string canonical = CanonicalizePath(path);
  if (HasPlaceholderSuffix(canonical)) canonical = StripPlaceholderSuffix(canonical);
  CoreLock lock;
  BaseTransfer* folder = manager_.FindFolderContainingPath(canonical);
  if (!folder) return VAVO_ERROR::SE_SD_VAVO_FOLDER_NOT_FOUND;
  const std::shared_ptr<VavoFilesController> files = folder->GetFilesController();
  if (!files) return VAVO_ERROR::SE_SD_VAVO_FOLDER_NOT_FOUND;
  *transfer = folder;
  *entry = files->GetEntryByPath(files->GetRelativePath(canonical));
  return *entry ? VAVO_ERROR::SE_NO_ERROR : VAVO_ERROR::SE_SD_VAVO_PATH_NOT_FOUND;
}

VAVO_ERROR VavoDesktopLogic::FindEntryAndStrategy(const char* action, const std::string& path,
                                                  VavoFileEntry** entry,
                                                  FilesControllerStrategy** strategy) const {
  BaseTransfer* transfer = nullptr;
  VAVO_ERROR code = FindEntryForPath(path, &transfer, entry);
  // A controller that has stopped has no strategy left to act on the entry.
  *strategy = code == VAVO_ERROR::SE_NO_ERROR ? transfer->GetFilesController()->GetStrategy().get() : nullptr;
  if (code == VAVO_ERROR::SE_NO_ERROR && !*strategy) code = VAVO_ERROR::SE_SD_VAVO_PATH_NOT_FOUND;
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    LogLine("%s: Unable to find entry for path \"%s\" error %d", action, path.c_str(),
            static_cast<int>(code));
  }
  return code;
}

VAVO_ERROR VavoDesktopLogic::StopDownloadingFile(const std::string& path) {
  LogLine("Stop \"%s\"", path.c_str());
  CoreLock lock;
  if (!IsReady()) return Delay([path](VavoDesktopLogic& logic) { return logic.StopDownloadingFile(path); });
  VavoFileEntry* entry = nullptr;
  FilesControllerStrategy* strategy = nullptr;
  const VAVO_ERROR code = FindEntryAndStrategy("StopDownloadingFile", path, &entry, &strategy);
  if (code != VAVO_ERROR::SE_NO_ERROR) return code;
  strategy->StopDownloadingFile(entry);
  ReportFileAction("cancel");
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoDesktopLogic::RemoveVavoFile(const std::string& path, bool all_devices) {
  LogLine("Remove \"%s\"", path.c_str());
  CoreLock lock;
  if (!IsReady()) {
    return Delay(
        [path, all_devices](VavoDesktopLogic& logic) { return logic.RemoveVavoFile(path, all_devices); });
  }
  VavoFileEntry* entry = nullptr;
  FilesControllerStrategy* strategy = nullptr;
  const VAVO_ERROR code = FindEntryAndStrategy("RemoveVavoFile", path, &entry, &strategy);
  if (code != VAVO_ERROR::SE_NO_ERROR) return code;
  strategy->RemoveVavoFile(entry, all_devices);
  ReportFileAction(all_devices ? "remove all" : "remove");
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoDesktopLogic::SelectiveVavoPath(const std::string& path, bool open_when_downloaded,
                                               const std::string& event_text) {
  CoreLock lock;
  if (!IsReady()) {
    return Delay([path, open_when_downloaded](VavoDesktopLogic& logic) {
      return logic.SelectiveVavoPath(path, open_when_downloaded, std::string());
    });
  }
  LogLine("Set selective sync path \"%s\"", path.c_str());
  BaseTransfer* transfer = nullptr;
  VavoFileEntry* entry = nullptr;
  const VAVO_ERROR found = FindEntryForPath(path, &transfer, &entry);
  if (found != VAVO_ERROR::SE_NO_ERROR || !transfer || !entry) {
    LogLine("SelectiveVavoPath: Unable to find entry for path \"%s\" error %d", path.c_str(),
            static_cast<int>(found));
    ReportError(VAVO_ERROR::SE_SD_SS_UNKNOWN_PLACEHOLDER, "", path);
    return VAVO_ERROR::SE_SD_SS_UNKNOWN_PLACEHOLDER;
  }
  const std::shared_ptr<VavoFilesController> files = transfer->GetFilesController();
  if (!files) {
    LogLine("SelectiveVavoPath: files controller is null");
    ReportError(VAVO_ERROR::SE_SD_SS_UNKNOWN_PLACEHOLDER, "", path);
    return VAVO_ERROR::SE_SD_SS_UNKNOWN_PLACEHOLDER;
  }
  VAVO_ERROR result = VAVO_ERROR::SE_NO_ERROR;
  const std::string entry_path = entry->GetPathOnDisk();
  if (transfer->GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason)) {
    ReportError(VAVO_ERROR::SE_SD_SS_FOLDER_IS_PAUSED, transfer->GetPath(), entry_path);
    result = VAVO_ERROR::SE_SD_SS_FOLDER_IS_PAUSED;
  }
  if (!files->IsSelectiveVavo()) {
    ReportError(VAVO_ERROR::SE_SD_SS_FOLDER_IS_SYNCING, transfer->GetPath(), entry_path);
    return VAVO_ERROR::SE_SD_SS_FOLDER_IS_SYNCING;
  }
  if (!files->SelectFileForDownload(entry, std::string())) {
    LogLine("SelectiveVavoPath: Unable to select for download \"%s\"", path.c_str());
    return VAVO_ERROR::SE_SD_VAVO_PATH_NOT_FOUND;
  }
  if (!event_text.empty()) {
    SetDownloadedFileTask(entry, std::make_unique<FileEntryDownloadedTaskEvent>(entry, event_text));
  } else {
    SetDownloadedFileTask(entry, std::make_unique<FileEntryDownloadedTaskOpen>(entry, open_when_downloaded,
                                                                               GetMonotonicSeconds()));
  }
  if (!HasOnlineCopy(*transfer, files->GetPeerAvailability(), *entry)) {
    ReportError(VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES, "", entry_path);
    result = VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES;
  }
  ReportFileAction("select");
  return result;
}

void VavoDesktopLogic::SetDownloadedFileTask(VavoFileEntry* entry,
                                             std::unique_ptr<FileEntryDownloadedTaskBase> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(downloaded_tasks_, [entry](const auto& kept) { return kept->IsFor(*entry); });
  downloaded_tasks_.push_back(std::move(task));
}

VAVO_ERROR VavoDesktopLogic::ShareFiles(std::span<const std::string> paths) {
  CoreLock lock;
  if (!IsReady()) {
    return Delay([kept = std::vector<std::string>(paths.begin(), paths.end())](VavoDesktopLogic& logic) {
      return logic.ShareFiles(kept);
    });
  }
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  auto* job = dynamic_cast<TransferJob*>(manager_.ShareFiles(paths, &code));
  if (!job) {
    if (code == VAVO_ERROR::SE_NO_ERROR) code = VAVO_ERROR::SE_SM_NOT_INITIALIZED;
    LogLine("Can't create master share job. Error %d", static_cast<int>(code));
    return code;
  }
  const std::string link = job->GetLink("");
  VavoPlatformAPI::CopyToClipboard(link);
  manager_.PostNotification(std::make_shared<VavoNotificationJSCallback>(
      kNotificationTypeOffer, LocalizedTextTable::Get(kRowLinkCopied),
      LocalizedTextTable::Get(kRowMoreShareOptions), kCallbackShareFilesLink,
      TransferPayload(job->GetId(), &link), false));
  manager_.GetUsageEvents().ReportShareFileSend("os-menu", paths.size() > 1);
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoDesktopLogic::ShareFolder(const std::string& path, bool copy_key, bool read_only) {
  std::string folder_path;
  uint64_t folder_id = 0;
  std::shared_ptr<FolderKey> key;
  {
    CoreLock lock;
    const auto refuse = [&](VAVO_ERROR code) {
      GetCoreListenerList().Notify(&VavoCoreListener::OnNewShareAdded, static_cast<BaseTransfer*>(nullptr),
                                   static_cast<int32_t>(code), read_only);
      return code;
    };
    if (!IsReady()) {
      Delay([path, copy_key, read_only](VavoDesktopLogic& logic) {
        return logic.ShareFolder(path, copy_key, read_only);
      });
      return refuse(VAVO_ERROR::SE_SD_OPERATION_DELAYED);
    }
    if (!DirectoryExists(path.c_str())) {
      LogLine("Share Folder: error, folder does not exist");
      ReportError(VAVO_ERROR::SE_SD_DIRECTORY_NOT_EXISTS, path, "");
      return refuse(VAVO_ERROR::SE_SD_DIRECTORY_NOT_EXISTS);
    }
    BaseTransfer* folder = manager_.FindFolderByPath(path);
    if (folder) {
      key = folder->GetKey();
      if (!key || key->IsPending()) {
        ReportError(VAVO_ERROR::SE_SD_CANT_SHARE_PENDING_FOLDER, path, "");
        return refuse(VAVO_ERROR::SE_SD_CANT_SHARE_PENDING_FOLDER);
      }
      if (key->IsManaged()) {
        const std::shared_ptr<FolderUsersController> users = folder->CreateUsersController();
        const bool owner =
            users && users->GetSelf() && users->GetSelf()->GetAccessType() == FolderAccessType::kOwner;
        if (!owner) {
          ReportError(VAVO_ERROR::SE_NO_OWNER_PERMISSIONS, path, "");
          return refuse(VAVO_ERROR::SE_NO_OWNER_PERMISSIONS);
        }
      }
      GetCoreListenerList().Notify(&VavoCoreListener::OnNewShareAdded, folder, 0, read_only);
      folder_path = folder->GetPath();
      folder_id = folder->GetId();
    }
  }
  DesktopUISink* ui = manager_.GetDesktopUI();
  if (!key) {
    if (ui) ui->SendTextToMainWindow(path);
    return VAVO_ERROR::SE_NO_ERROR;
  }
  const std::shared_ptr<VavoSecret> secret = key->IsManaged() ? nullptr : key->GetSecret();
  if (copy_key && secret && (secret->IsReadWrite() || secret->GetType() == SecretType::kReadOnly)) {
    // Only a key that can write hands out its read-write text; a folder
    // joined read-only offers its own text, which is the read-only one.
    const bool can_write = secret->IsReadWrite();
    const bool read_write = can_write && !read_only;
    VavoPlatformAPI::CopyToClipboard(can_write && read_only ? secret->GetReadOnlyText() : secret->GetText());
    CoreLock lock;
    manager_.PostNotification(std::make_shared<VavoNotificationDoNothing>(
        kNotificationTypeOffer, LocalizedTextTable::Get(kRowKeyCopied),
        FormatRow(read_write ? kRowReadWriteKey : kRowReadOnlyKey, folder_path), true));
    return VAVO_ERROR::SE_NO_ERROR;
  }
  if (ui) ui->ShowShareWindow(folder_id);
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoDesktopLogic::OpenUrl(const std::string& link) {
  LogLine("OpenURL URL");
  CoreLock lock;
  if (!IsReady() || !FirstRunDone()) {
    LogLine("OpenURL delayed");
    Delay([link](VavoDesktopLogic& logic) { return logic.OpenUrl(link); });
    GetCoreListenerList().Notify(&VavoCoreListener::OnLinkShareAdded, static_cast<BaseTransfer*>(nullptr),
                                 static_cast<int32_t>(VAVO_ERROR::SE_SD_OPERATION_DELAYED));
    return VAVO_ERROR::SE_SD_OPERATION_DELAYED;
  }
  const FolderLink parsed = FolderLink::Parse(link);
  if (parsed.type != kShareFilesLinkType || ShowShareFileDialog()) {
    if (DesktopUISink* ui = manager_.GetDesktopUI()) ui->SendLinkToMainWindow(link);
    return VAVO_ERROR::SE_NO_ERROR;
  }
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  manager_.CreateShareFilesJobFromLink(link, GetFilesDefaultPathOrDefault(), &code);
  if (code == VAVO_ERROR::SE_NO_ERROR) manager_.GetUsageEvents().ReportShareFileReceive("os-click");
  return code;
}

void VavoDesktopLogic::RunDelayedTasks() {
  if (!FirstRunDone() || !IsReady()) return;
  std::vector<DelayedTask> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(delayed_tasks_);
  }
  for (const DelayedTask& task : tasks) LOG_ASSERT(task(*this) != VAVO_ERROR::SE_SD_OPERATION_DELAYED);
}

void VavoDesktopLogic::OnSecondsTick(int64_t /*now_seconds*/) {
  RunDelayedTasks();
}

void VavoDesktopLogic::OnTransferCompleted(BaseTransfer* transfer) {
  auto* job = dynamic_cast<TransferJob*>(transfer);
  if (!job || job->GetKind() != TransferJobType::kSlaveShareFiles ||
      job->GetState() != TransferJobState::kSeeding)
    return;
  const TransferJob::TopLevelPaths description = job->GetTopLevelPaths();
  manager_.PostNotification(std::make_shared<VavoNotificationOpenPath>(
      kNotificationTypeFileReceived, "Download completed", "Click to view downloaded files",
      description.local_path, description.paths, false));
}

// Jobs restored while the state loads started in an earlier run: only new
// ones are announced.
void VavoDesktopLogic::OnTransferAdded(BaseTransfer* transfer) {
  auto* job = dynamic_cast<TransferJob*>(transfer);
  if (!job || job->IsSource() || ShowShareFileDialog() || !IsReady()) return;
  manager_.PostNotification(std::make_shared<VavoNotificationJSCallback>(
      kNotificationTypeDownloadStarted, "Download started", "Tap for more details", kCallbackDownloadStarted,
      TransferPayload(job->GetId(), nullptr), false));
}

void VavoDesktopLogic::OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer,
                                               bool /*flag*/) {
  if (!transfer || transfer->IsTransferJob() || !transfer->GetFilesController() ||
      !transfer->GetFilesController()->IsSelectiveVavo())
    return;
  std::unique_ptr<FileEntryDownloadedTaskBase> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(downloaded_tasks_.begin(), downloaded_tasks_.end(),
                                    [&file](const auto& kept) { return kept->IsFor(file); });
    if (found == downloaded_tasks_.end()) return;
    task = std::move(*found);
    downloaded_tasks_.erase(found);
  }
  task->Run(*this, file);
}

}  // namespace zuza
