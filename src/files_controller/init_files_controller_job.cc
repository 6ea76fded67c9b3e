#include "files_controller/init_files_controller_job.h"

#include <memory>
#include <string>
#include <utility>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/run_context.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry_tree.h"
#include "file_jobs/files_controller_listener.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

// The allocation page of the empty tree a controller works on while its
// own is being loaded.
constexpr uint64_t kPlaceholderTreePageSize = 1024;
// The attribute that hides the preferences folder where storage has one.
constexpr uint32_t kHiddenAttribute = 2;

}  // namespace

InitFilesControllerJob::InitFilesControllerJob(const VavoFilesController& controller,
                                               const BencodedDict& config,
                                               std::shared_ptr<ErrorHandler> error_handler, bool mutex_flag)
    : config_(config), error_handler_(std::move(error_handler)), mutex_flag_(mutex_flag ? 1 : 0) {
  if (config_.Size() != 0) {
    LogLine("FC[%O]: init with dict %s", controller.GetLogKey(), config_.ToJson().c_str());
  } else {
    LogLine("FC[%O]: init from scratch", controller.GetLogKey());
  }
}

InitFilesControllerJob::~InitFilesControllerJob() = default;

JobState InitFilesControllerJob::Setup(FilesControllerAccess* access) {
  VavoFilesController* controller = &VavoFilesController::Of(access);
  tree_ = std::move(controller->entry_tree_);
  controller->entry_tree_ = controller->MakeTree(kPlaceholderTreePageSize);
  if (controller->encrypted_tree_) {
    encrypted_tree_ = std::move(controller->encrypted_tree_);
    controller->encrypted_tree_ = controller->MakeEncryptedTree(kPlaceholderTreePageSize);
  }
  return JobState::kPerformDisk;
}

bool InitFilesControllerJob::Perform(FilesControllerAccess* access) {
  VavoFilesController& c = VavoFilesController::Of(access);
  const bool is_new = config_.Size() == 0;
  if (is_new && !c.root_path_.empty()) CreateFolders(c);
  if (!c.GetDiskPath().empty()) c.fs_probes_.TakeProbes();
  if (is_new) {
    c.OpenDatabase(error_handler_);
    c.ApplyAccessRestrictions();
    c.InitIgnoreList();
    c.InitStreamWhiteList();
    c.InitMutexFile(mutex_flag_ != 0, error_handler_);
    c.ResetRootAclEntry();
  } else {
    c.LoadAvailability();
    c.LoadDatabase(config_, error_handler_);
    c.ApplyAccessRestrictions();
    c.LoadIgnoreList(config_);
    c.LoadStreamWhiteList(config_);
    c.LoadMutexFile(config_, error_handler_);
    c.root_file_id_ = VavoFileInfo::FileID(config_);
  }
  ReadRootInfo(c);
  if (!c.root_path_.empty() && c.archive_)
    c.archive_->Initialize(VavoFilesController::JoinPath(c.root_path_, c.prefs_folder_name_), c.settings());
  c.ReadDB(*tree_, encrypted_tree_.get(), error_entries_);
  return true;
}

void InitFilesControllerJob::CreateFolders(VavoFilesController& controller) {
  const std::string& root = controller.root_path_;
  const std::string prefs = VavoFilesController::JoinPath(root, controller.prefs_folder_name_);
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller.fs_bridge_;
  if (!bridge) return;
  // Through the storage's own folder handles: a folder in cloud storage is
  // no local directory.
  const auto create = [](const std::string& path) {
    std::shared_ptr<VavoHandle> folder = OpenVavoHandle(path, VavoHandleKind::kFolder);
    if (folder) folder->Create(false);
    return folder;
  };
  if (!bridge->SupportsFolders()) {
    if (!GetVavoFileInfo(root, 0).Exists()) create(prefs);
    return;
  }
  create(root);
  bridge->CreateDirectoryTree(root, nullptr);
  // Storage without attributes refuses; the folder stays visible there.
  int32_t error = 0;
  if (const std::shared_ptr<VavoHandle> prefs_folder = create(prefs))
    prefs_folder->SetAttributes(kHiddenAttribute, &error);
}

void InitFilesControllerJob::ReadRootInfo(VavoFilesController& controller) {
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller.fs_bridge_;
  if (bridge && !bridge->IsCloud()) {
    const VavoFileInfo info = GetVavoFileInfo(controller.root_path_, 0);
    const VavoFileInfo::FileID saved = controller.root_file_id_;
    const VavoFileInfo::FileID found = info.GetFileID();
    if (found.IsSet()) controller.root_file_id_ = found;
    // A new folder has no saved identity: it counts as changed too.
    if (controller.root_file_id_.Differs(saved) &&
        controller.mutex_file_.GetState() == VAVO_ERROR::SE_NO_ERROR)
      root_changed_ = true;
    if (controller.GetDiskPath() == controller.root_path_ && info.HasPath()) {
      controller.SetRootInfo(info);
      return;
    }
  }
  controller.UpdateRootInfo(controller.GetDiskPath());
}

void InitFilesControllerJob::Complete(FilesControllerAccess* access) {
  VavoFilesController& c = VavoFilesController::Of(access);
  c.SetInitialized();
  // Removed while it was loading: what was loaded is dropped with the job.
  if (c.IsBeingRemoved()) {
    c.StartCleanupVavoFolder(false, true);
    LogLine("FC[%O]: init complete", c.GetLogKey());
    return;
  }
  // The index first: the placeholder index may hold entries of the
  // placeholder tree.
  if (encrypted_tree_) c.encrypted_tree_ = std::move(encrypted_tree_);
  c.entry_tree_ = std::move(tree_);
  VavoMutexFile& mutex = c.mutex_file_;
  // Another share's folder, found where a restored folder should be: its
  // drive is most likely not mounted.
  if (config_.Size() != 0 && mutex.GetState() == VAVO_ERROR::SE_FS_INVALID_FOLDER_OWNERSHIP) {
    mutex.SetError(VAVO_ERROR::SE_NO_ERROR, std::string());
    mutex.SetError(VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER, std::string());
  }
  if (c.fs_errors_pending_) c.ScheduleFixFSErrors("init");
  c.ScheduleRecheckLockedFiles("init");
  if (root_changed_) {
    if (const std::function<void()>& save_soon = c.GetRunContext()->schedule_save_state()) save_soon();
  }
  // StartNotifications itself waits for an ID file in order and a running
  // controller.
  c.StartNotifications();
  if (!c.root_path_.empty()) c.ScheduleCheckMutex("init");
  for (VavoFileEntry* entry : error_entries_) c.GetListener()->OnEntryLockStateChanged(entry, 0);
  c.OnInitComplete();
  c.GetListener()->OnFilesControllerInitialized(&c);
  LogLine("FC[%O]: init complete", c.GetLogKey());
}

}  // namespace zuza
