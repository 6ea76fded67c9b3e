// What the controller of the share-files kinds does differently: its files
// are added by their absolute locations, not found by scanning the root, so
// watching, scanning, the ID file and the preferences folder's files are off.
// Also the base class's answers to the share-files entry points.

#include <string>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/usage_counters.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/add_file_with_absolute_path_job.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/scheduled_job.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool VavoFilesController::AddFile(const std::string& /*disk_path*/, const std::string& /*tree_path*/) {
  // Only the share-files transfers add files, and their folder is virtual.
  LOG_ASSERT(false);
  return false;
}

bool VavoFilesController::SelectFileForDownload(VavoFileEntry* entry, const std::string& /*disk_path*/) {
  if (!strategy_ || !entry) return false;
  GetUsageCounters().Add(UsageCounters::Counter::kSelectedForDownload);
  return strategy_->SelectForDownload(entry);
}

void VavoFilesController::StartNewIteration(const std::shared_ptr<ErrorHandler>& /*error_handler*/) {}

void VavoFilesControllerVirtual::CheckEntryOnDisk(VavoFileEntry* /*entry*/) {}

void VavoFilesControllerVirtual::CheckPathOnDisk(const std::string& /*path*/, uint8_t /*flags*/) {}

void VavoFilesControllerVirtual::StartWatching() {}

void VavoFilesControllerVirtual::StopWatching() {}

void VavoFilesControllerVirtual::LoadPrefsFolderName(const BencodedDict& /*saved*/) {}

void VavoFilesControllerVirtual::InitMutexFile(bool /*force*/,
                                               const std::shared_ptr<ErrorHandler>& /*handler*/) {}

void VavoFilesControllerVirtual::LoadMutexFile(const BencodedDict& /*saved*/,
                                               const std::shared_ptr<ErrorHandler>& /*handler*/) {}

void VavoFilesControllerVirtual::InitIgnoreList() {
  ignore_list_.AddDefaults();
  ignore_list_.SetListener(this);
}

void VavoFilesControllerVirtual::LoadIgnoreList(const BencodedDict& config) {
  const BencodedDict* saved = config.GetDictConst("file_ignore_list");
  ignore_list_.Load(saved ? *saved : BencodedDict());
  ignore_list_.AddDefaults();
  ignore_list_.SetListener(this);
}

void VavoFilesControllerVirtual::InitStreamWhiteList() {}

void VavoFilesControllerVirtual::LoadStreamWhiteList(const BencodedDict& /*config*/) {}

bool VavoFilesControllerVirtual::InitPeriodicScan(bool /*loaded*/) {
  initial_periodic_ = false;
  periodic_active_ = false;
  return false;
}

void VavoFilesControllerVirtual::QueueScanFolder(const std::string& /*path*/,
                                                 const ScanOptions& /*options*/) {}

void VavoFilesControllerVirtual::QueueScanFolderEntry(VavoFileEntry* /*entry*/, const std::string& /*path*/,
                                                      const ScanOptions& /*options*/) {}

void VavoFilesControllerVirtual::QueueScanFileInfo(VavoFileEntry* entry, const VavoFileInfo& info,
                                                   const ScanOptions& /*options*/) {
  QueueOptions options;
  options.front = true;
  // No entry: the folder's top level.
  std::string tree_path = entry ? entry->GetPath() : std::string();
  QueueJobNormal(
      EntryJobPtr(new AddFileWithAbsolutePathJob(*this, info, std::move(tree_path), std::string(),
                                                 settings()->Get<bool>(kTransferJobSkipLockedFiles))),
      options);
}

void VavoFilesControllerVirtual::QueueReadStreams(const FileLocation& /*location*/,
                                                  const ScanOptions& /*context*/) {}

void VavoFilesControllerVirtual::RecheckEntry(VavoFileEntry* entry) {
  if (!entry) return;
  QueueJobNormal(EntryJobPtr(new AddFileWithAbsolutePathJob(*this, entry)));
}

void VavoFilesControllerVirtual::InitTasks() {
  VavoFilesController::InitTasks();
  // There is no ID file: a request to check it is done at once, without a
  // job, so nothing waits on a check that never comes.
  check_mutex_task_ = std::make_unique<ScheduledJob>([] { return -1; }, [] {}, "CheckMutexStub");
}

void VavoFilesControllerVirtual::InitFromDict(const std::string& root_path, std::shared_ptr<FolderKey> key,
                                              uint64_t mutex_id_suffix, const BencodedDict& saved,
                                              bool selective, FilesControllerListener* listener,
                                              std::shared_ptr<DiskIO> disk_io,
                                              const std::shared_ptr<ErrorHandler>& error_handler,
                                              std::weak_ptr<JobActivityMonitor> activity_monitor,
                                              bool run_async) {
  pending_disk_path_ = saved.GetString("first_added_path");
  VavoFilesController::InitFromDict(root_path, std::move(key), mutex_id_suffix, saved, selective, listener,
                                    std::move(disk_io), error_handler, std::move(activity_monitor),
                                    run_async);
}

void VavoFilesControllerVirtual::OnInitComplete() {
  if (first_added_path_.empty()) SetPathForDiskIO(pending_disk_path_);
  pending_disk_path_.clear();
}

void VavoFilesControllerVirtual::SaveConfig(VavoSerializer& out) {
  out.AppendString("first_added_path").AppendUtf8(first_added_path_.empty() ? pending_disk_path_ : first_added_path_);
  VavoFilesController::SaveConfig(out);
}

VavoFileEntry* VavoFilesControllerVirtual::GetEntryByAbsolutePath(const std::string& path) const {
  if (path.empty() || (path[0] != '/' && !IsCloudPath(path)))
    return VavoFilesController::GetEntryByAbsolutePath(path);
  for (VavoNode::_d_iterator it(GetTree().GetRoot()); !it.AtEnd(); ++it) {
    VavoFileEntry* entry = it.Get()->GetData();
    const char* on_disk = it.Get()->GetNameOnDisk();
    if (entry && on_disk && path == on_disk) return entry;
  }
  return nullptr;
}

void VavoFilesControllerVirtual::SetPathForDiskIO(const std::string& path) {
  if (path.empty()) return;
  LogLine("FC[%O]: diskio path = \"%s\"", GetLogKey(), path.c_str());
  first_added_path_ = path;
  fs_bridge_ = CreateFSBridge(path);
  SetPathSeparator(path);
  UpdateRootInfo(path);
  UpdateDiskIOKey();
  if (fs_probes_.IsStarted()) return;
  fs_probes_.SetPath(path, GetPathSeparator());
  // A started job keeps the controller alive.
  QueueJob([this] { fs_probes_.TakeProbes(); }, nullptr, 3);
}

void VavoFilesControllerVirtual::StartPeriodicScan(bool /*user*/) {}

void VavoFilesControllerVirtual::ForceScan(const std::string& /*path*/) {}

}  // namespace zuza
