#include "transfer_jobs/share_files_transfer_jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "files/file_names.h"
#include "files/path_lookup.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "core/recent_peer_list.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

// share_file_ttl counts days.
constexpr int64_t kShareTtlDay = 86400;
// The files controller kind of both sides: virtual, bound to absolute
// locations.
constexpr int32_t kShareFilesController = 2;

std::shared_ptr<VavoFilesController> MakeVirtualController(const std::shared_ptr<RunContext>& context) {
  return VavoFilesController::Create(context, kShareFilesController);
}

// Settings a share-files job holds fixed; a value a parent store fixed
// already stays (the store logs the refusal).
void ForceSettings(TransferSettings& settings, std::initializer_list<std::pair<size_t, bool>> values) {
  for (const auto& [id, value] : values) settings.SetByIndex<bool>(id, value, true);
}

// The components of a path below the destination, when every one is a
// plain name: nothing for an empty, ".", ".." or absolute part.
std::optional<std::vector<std::string_view>> PlainComponents(std::string_view relative) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (!IsSafePathComponent(part)) return std::nullopt;
    parts.push_back(part);
    if (slash == std::string_view::npos) return parts;
    relative.remove_prefix(slash + 1);
  }
}

// No directory between the destination and the place is a symbolic link
// (one that does not exist yet is made by the download, as a directory).
bool HasNoLinkAmongAncestors(const std::string& destination, const std::vector<std::string_view>& parts) {
  std::string path = destination;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path.push_back('/');
    path.append(parts[i]);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return true;
    if (S_ISLNK(info.st_mode)) return false;
  }
  return true;
}

}  // namespace

// ---- MasterShareFilesJob

MasterShareFilesJob::MasterShareFilesJob(const RunContext& creator, std::shared_ptr<FolderKey> key)
    : MasterTransferJob(creator, std::move(key)) {
  SetExpiration(
      static_cast<int64_t>(GetRunContext()->main_settings()->share_file_ttl.load(std::memory_order_relaxed)) *
      kShareTtlDay);
}

void MasterShareFilesJob::SetExpiration(int64_t seconds) {
  if (seconds < 0)
    seconds = static_cast<int64_t>(
                  GetRunContext()->main_settings()->share_file_ttl.load(std::memory_order_relaxed)) *
              kShareTtlDay;
  seconds = std::min(seconds, kMaxExpirationSeconds);
  const VavoFileEntry* commit = GetCommitEntry();
  const int64_t base = commit ? commit->time : GetWallClockSeconds();
  SetExpirationTime(seconds == 0 ? 0 : base + seconds);
  if (commit) ScheduleApplyCommit("set expiration time");
}

void MasterShareFilesJob::BeginJob() {
  if (source_paths_.empty()) {
    SetUiName("Empty");
  } else {
    const SourcePath& first = source_paths_.front();
    const std::string& named = first.tree_path.empty() ? first.path : first.tree_path;
    const std::string name = PathFileName(named.c_str());
    SetUiName(source_paths_.size() == 1 ? name
                                        : FormatString("%s and %lu more", name.c_str(),
                                                       static_cast<unsigned long>(source_paths_.size() - 1)));
  }
  MasterTransferJob::BeginJob();
  UpdateWorkingDir();
}

void MasterShareFilesJob::UpdateWorkingDir() {
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (source_paths_.empty() || !controller) return;
  SetWorkingDir(PathVector(source_paths_.front().path, controller->GetPathSeparator()).GetParentPath());
}

bool MasterShareFilesJob::LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                                     std::span<const CoreListenerEntry> listeners) {
  if (!MasterTransferJob::LoadConfig(saved, std::move(disk_io), listeners)) return false;
  UpdateWorkingDir();
  return true;
}

TransferJob::TopLevelPaths MasterShareFilesJob::GetTopLevelPaths() {
  TopLevelPaths result{GetJobPath(), {}};
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller) return result;
  const std::string& root = result.local_path;
  const auto& children = controller->GetTree().GetRoot()->GetChildren();
  for (uint32_t i = 0; i < children.GetCount(); ++i) {
    const VavoFileEntry* entry = children[i]->GetData();
    if (!entry) continue;
    const std::string name = entry->GetName();
    if (name == kCommitEntryName) continue;
    const std::string text = entry->HasAbsoluteDiskPath() ? entry->GetDiskPath() : name;
    // The root and one separator after it.
    if (text.size() <= root.size() + 1 || text.compare(0, root.size(), root) != 0) continue;
    result.paths.push_back(text.substr(root.size() + 1));
  }
  return result;
}

void MasterShareFilesJob::Finish(TransferJobState state) {
  TransferJob::Finish(state);
  ForgetCommitEntry();
}

void MasterShareFilesJob::OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport,
                                      uint32_t version, const ByteVector& certificate_name, bool encrypted_peer) {
  MasterTransferJob::OnPeerFound(peer, address, transport, version, certificate_name, encrypted_peer);
  const TransferHost* host = GetTransferHost();
  RecentPeerList* recipients = host ? host->GetShareRecipients() : nullptr;
  if (!recipients) return;
  recipients->Add(peer.bytes(), host->IsPeerOfAnyFolder(peer.bytes()));
}

std::shared_ptr<VavoFilesController> MasterShareFilesJob::CreateFilesController(bool create_flag) {
  // Unlike a plain source, the share keeps continuous file transfer on: it
  // never works in files-limited rounds.
  return StartJobFilesController(MakeVirtualController(GetRunContext()), std::string(), create_flag);
}

std::shared_ptr<VavoFilesController> MasterShareFilesJob::LoadFilesController(const BencodedDict& saved) {
  // Every state keeps the controller, the final ones too: an expired or
  // completed share still lists its files and may still expire.
  return LoadJobFilesController(MakeVirtualController(GetRunContext()), std::string(), saved);
}

void MasterShareFilesJob::OnSettingsLoaded() { ForceSettings(*GetSettings(), {{kLazyIndexing, false}}); }

void MasterShareFilesJob::OnFileModified(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) {
  MasterTransferJob::OnFileModified(entry, error);
  entry->SetSelectedForDownload(false);
}

// ---- SlaveShareFilesJob

SlaveShareFilesJob::SlaveShareFilesJob(const RunContext& creator, std::shared_ptr<FolderKey> key,
                                       std::string destination)
    : SlaveTransferJob(creator, std::move(key), std::move(destination)) {}

bool SlaveShareFilesJob::Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                              std::span<const CoreListenerEntry> listeners) {
  const VAVO_ERROR code = CheckFolderPath(LocateUnderHostRules(GetPath()));
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    // The job stays uninitialised; its maker finds the error and drops it.
    ErSetError(ErrorScope::kFolderPath, code, false, std::string());
    return true;
  }
  BaseTransfer::SetPath(CanonicalizePath(GetPath()));
  return SlaveTransferJob::Init(std::move(key), std::move(disk_io), listeners);
}

std::shared_ptr<VavoFilesController> SlaveShareFilesJob::CreateFilesController(bool create_flag) {
  return StartJobFilesController(MakeVirtualController(GetRunContext()), std::string(), create_flag);
}

std::shared_ptr<VavoFilesController> SlaveShareFilesJob::LoadFilesController(const BencodedDict& saved) {
  return LoadJobFilesController(MakeVirtualController(GetRunContext()), std::string(), saved);
}

void SlaveShareFilesJob::OnFilesControllerInitialized(VavoFilesController* controller) {
  // The destination becomes the controller's disk path only now: its
  // start-up reads the disk path on a disk thread.
  controller->SetPathForDiskIO(GetPath());
  SlaveTransferJob::OnFilesControllerInitialized(controller);
}

void SlaveShareFilesJob::OnSettingsLoaded() {
  ForceSettings(*GetSettings(), {{kOverwriteChanges, true}, {kLazyIndexing, false}, {kFixConflictingPaths, true}});
}

TransferStatusCode SlaveShareFilesJob::GetTransferStatus() const {
  const TransferStatusCode code = TransferJob::GetTransferStatus();
  if (code == TransferStatusCode::kNoPeers && GetCounters().ever_connected) return GetDetailedTransferStatus();
  return code;
}

void SlaveShareFilesJob::Finish(TransferJobState state) {
  TransferJob::Finish(state);
  ForgetCommitEntry();
}

bool SlaveShareFilesJob::PlaceInDestination(VavoFileEntry* entry) {
  if (!entry || entry->HasAbsoluteDiskPath()) return true;
  const std::string relative = entry->GetRootRelativeDiskPath();
  const std::string& destination = GetPath();
  const std::optional<std::vector<std::string_view>> parts = PlainComponents(relative);
  if (!parts || !HasNoLinkAmongAncestors(destination, *parts)) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: \"%s\" would lead outside \"%s\", not placed", &GetLogKey(),
                    relative.c_str(), destination.c_str());
    return false;
  }
  entry->SetNameOnDisk(destination + "/" + relative);
  return true;
}

void SlaveShareFilesJob::OnFileWantsDownload(VavoFileEntry* entry) {
  if (!PlaceInDestination(entry)) {
    entry->SetSelectedForDownload(false);
    return;
  }
  SlaveTransferJob::OnFileWantsDownload(entry);
}

void SlaveShareFilesJob::OnRemoteFileRemoved(VavoFileEntry* entry) {
  PlaceInDestination(entry);
  SlaveTransferJob::OnRemoteFileRemoved(entry);
}

void SlaveShareFilesJob::OnGotNewFilesFromRemote(VavoFileEntry* entry) {
  PlaceInDestination(entry);
  SlaveTransferJob::OnGotNewFilesFromRemote(entry);
}

void SlaveShareFilesJob::OnFileModified(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) {
  TransferJob::OnFileModified(entry, error);
  entry->SetSelectedForDownload(false);
}

}  // namespace zuza
