// TransferJob: the state machine, expiration, the window, the saved form,
// the status file and the service entries.

#include "transfer_jobs/transfer_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/url.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/base_entry_message.h"
#include "file_jobs/files_controller_access.h"
#include "files/file_ops.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/transfer_event_handler.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/monotonic_clock.h"
#include "platform/unique_fd.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// The key link of a transfer job, and the link format's version.
constexpr int32_t kKeyLinkType = 6;
constexpr int kLinkVersionMajor = 3;
constexpr int kLinkVersionMinor = 1;
// A status file is the scripts' free text shown beside the job; more than
// this is not read.
constexpr off_t kMaxStatusFileSize = 1 << 20;

// Queued on the job's files controller once the expiration has passed; it
// moves the job to EXPIRED when the queue reaches it. It waits in the
// highest queue class, as every message does.
class ExpireMessage final : public BaseEntryMessage {
 public:
  explicit ExpireMessage(std::weak_ptr<TransferJob> job) : job_(std::move(job)) {}
  const char* GetTypeName() const override { return "CommitMessage"; }
  void Process(FilesControllerAccess* controller) override {
    if (controller && controller->IsStopped()) return;
    if (std::shared_ptr<TransferJob> job = job_.lock()) job->Finish(TransferJobState::kExpired);
  }

 private:
  std::weak_ptr<TransferJob> job_;
};

// The saved form writes -1 as 4294967295 and reads it back as -1.
uint32_t WindowValue(int64_t value) { return static_cast<uint32_t>(value); }

}  // namespace

TransferJob::TransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key)
    : BaseTransfer(creator, std::move(key)) {
  ignore_list_.AddDefaults();
  CoreLock lock;
  read_status_task_ = std::make_unique<ScheduledTask>(
      1, std::make_unique<ScheduledTaskCallback<TransferJob>>(this, &TransferJob::ReadStatus), "ReadStatus");
}

TransferJob::~TransferJob() {
  // Nothing of a script still running reaches the job from here on.
  script_connections_.clear();
  CoreLock lock;
  read_status_task_.reset();
}

void TransferJob::SetState(TransferJobState state) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state == state_) return;
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: change state from \"%s\" to \"%s\"", &GetLogKey(),
                  std::string(TransferJobStateName(state_)).c_str(),
                  std::string(TransferJobStateName(state)).c_str());
  state_ = state;
  if (state == TransferJobState::kSeeding) ScheduleUpdatePeersStat("Transfer finished");
  GetListeners().Notify(&VavoCoreListener::OnTransferCompleted, static_cast<BaseTransfer*>(this));
  if (IsFinalJobState(state)) {
    GetEventHandler().Close();
    GetEventHandler().ArchiveEventsLog();
  }
}

void TransferJob::Finish(TransferJobState state) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetState(state);
  UpdateSpeeds();
  UpdatePeersStat();
  Stop(false);
  const std::shared_ptr<VavoFilesController> controller = GetFilesController();
  if (CleansUpOnFinish() && controller) {
    controller->StartCleanupVavoFolder(false, true);
    ReleaseFilesController();
    DisconnectAll();
  }
}

void TransferJob::MarkCompleted() {
  finish_time_ = GetWallClockSeconds();
  SetState(TransferJobState::kCompleted);
}

void TransferJob::Complete() {
  if (state_ != TransferJobState::kSeeding) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: Can't complete transfer in state %s", &GetLogKey(),
                    std::string(TransferJobStateName(state_)).c_str());
    return;
  }
  Finish(TransferJobState::kExecutingCompleteScript);
  RunCommand(complete_command_);
}

void TransferJob::Start(bool force) {
  if (IsFinalJobState(state_)) return;
  BaseTransfer::Start(force);
}

void TransferJob::SetExpiration(int64_t seconds) {
  const int64_t now = GetWallClockSeconds();
  if (seconds == 0) {
    expiration_ = 0;
  } else if (seconds > 0 && seconds > std::numeric_limits<int64_t>::max() - now) {
    expiration_ = std::numeric_limits<int64_t>::max();
  } else {
    expiration_ = now + seconds;
  }
}

void TransferJob::SetScriptExecutionWindow(int64_t start, int64_t duration) {
  window_start_ = start;
  window_duration_ = duration;
}

bool TransferJob::IsInScriptExecutionWindow() const {
  if (!HasScriptExecutionWindow()) return false;
  const time_t now = static_cast<time_t>(GetWallClockSeconds());
  struct tm local {};
  if (!localtime_r(&now, &local)) return false;
  const int64_t t = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return window_start_ <= t && t < window_start_ + window_duration_;
}

bool TransferJob::ShouldBeRemoved() const {
  const int32_t days = GetSettings()->Get<int32_t>(kKeepExpiredTransferDays);
  if (days <= 0 || state_ != TransferJobState::kExpired) return false;
  const TransferJobType kind = GetKind();
  if (kind != TransferJobType::kMasterShareFiles && kind != TransferJobType::kSlaveShareFiles) return false;
  return expiration_ + days * kSecondsPerDay <= GetWallClockSeconds();
}

void TransferJob::ScheduleStateVavoWithPeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer::ScheduleStateVavoWithPeers();
  if (state_ == TransferJobState::kWaitingScriptExecution && IsInScriptExecutionWindow()) RunScheduledScript();
  if (expiration_ == 0 || state_ == TransferJobState::kExpired || expiration_ >= GetWallClockSeconds()) return;
  if (const std::shared_ptr<VavoFilesController>& controller = GetFilesController()) {
    controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new ExpireMessage(weak_from_this())));
  } else {
    // No queue to wait behind: the job expires at once.
    Finish(TransferJobState::kExpired);
  }
}

std::string TransferJob::GetStatusText() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::string base = BaseTransfer::GetStatusText();
  if (!base.empty()) return base;
  switch (state_) {
    case TransferJobState::kWaitingCommit: {
      if (GetCounters().connected_peers == 0) return "no peers";
      const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
      if (!controller || controller->GetTree().GetNodeCount() <= 1) return "waiting for files from source";
      return "downloading";
    }
    case TransferJobState::kWorking:
      if (!IsSource()) return "downloading";
      return IsBusy() ? "indexing" : "seeding";
    case TransferJobState::kCriticalError:
      // The recorded error gives "error" above; before it is recorded the
      // state says the same.
      return "error";
    default:
      return std::string(TransferJobStateText(state_));
  }
}

TransferStatusCode TransferJob::GetTransferStatus() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ < TransferJobState::kCompleted) {
    const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
    if (!controller) return TransferStatusCode::kCannotGoOn;
    if (GetFolderState()->GetErrorForScope(ErrorScope::kDiskSpace) != VAVO_ERROR::SE_NO_ERROR) {
      const VavoFileEntryTree& tree = controller->GetTree();
      for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
        const VavoFileEntry* entry = it.Get()->GetData();
        if (entry && entry->type == EntryType::kFile && entry->IsWantedForDownload() &&
            entry->NeedsDownload(*GetSettings()))
          return TransferStatusCode::kCannotGoOn;
      }
    }
    return BaseTransfer::GetTransferStatus();
  }
  if (!GetCounters().ever_connected) return TransferStatusCode::kNeverConnected;
  if (GetPeers().empty()) return TransferStatusCode::kNoPeers;
  return GetDetailedTransferStatus();
}

TransferAllowance TransferJob::IsTransferAllowed() const {
  using State = TransferJobState;
  const bool pre_or_post = state_ == State::kExecutingPreScript || state_ == State::kExecutingPostScript;
  const bool any_script =
      pre_or_post || state_ == State::kExecutingCompleteScript || state_ == State::kArchivingLogs;
  return TransferAllowance{!any_script, !pre_or_post};
}

void TransferJob::OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer::OnTorrentUnloaded(entry, error);
  if (!entry || !error) return;
  switch (error->kind()) {
    case FileEntryErrorKind::kFileLocked:
      GetFolderState()->ReportFileLocked(*entry);
      return;
    case FileEntryErrorKind::kParentChanged:
    case FileEntryErrorKind::kFileChanged:
      break;
    default:
      return;
  }
  OnFileModified(entry, error);
  if (!GetSettings()->Get<bool>(kIgnoreModifiedFiles)) return;
  entry->SetFlag(VavoFileEntry::kModificationIgnored | VavoFileEntry::kChanged, true);
  entry->UpdateHavePieces(0, std::nullopt);
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: Will ignore modified files %s", &GetLogKey(), entry->DumpDict().c_str());
  OnLocalTreeChanged();
}

void TransferJob::OnDownloadError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (error && (error->kind() == FileEntryErrorKind::kParentChanged ||
                error->kind() == FileEntryErrorKind::kFileChanged))
    return;
  BaseTransfer::OnDownloadError(torrent, error);
}

void TransferJob::OnFileModified(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!GetFolderState()->ReportFileModified(*entry)) return;
  GetListeners().Notify(&VavoCoreListener::OnFileModified, *entry, static_cast<BaseTransfer*>(this));
  GetListeners().Notify(&VavoCoreListener::OnFileVavoError, static_cast<BaseTransfer*>(this), *entry,
                        static_cast<int32_t>(error->kind()));
}

std::vector<const VavoFileEntry*> TransferJob::GetTopLevelEntries() {
  std::vector<const VavoFileEntry*> entries;
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller) return entries;
  const auto& children = controller->GetTree().GetRoot()->GetChildren();
  for (uint32_t i = 0; i < children.GetCount(); ++i) {
    const VavoFileEntry* entry = children[i]->GetData();
    if (entry && !ignore_list_.Matches(entry->GetName())) entries.push_back(entry);
  }
  return entries;
}

TransferJob::TopLevelPaths TransferJob::GetTopLevelPaths() {
  TopLevelPaths result{GetLocalPath(), {}};
  const std::string& base = result.local_path;
  for (const VavoFileEntry* entry : GetTopLevelEntries()) {
    std::string path = entry->GetDiskPath();
    if (!base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0)
      path.erase(0, base.size() + 1);
    result.paths.push_back(std::move(path));
  }
  return result;
}

std::string TransferJob::TreePathFor(const std::string& path) {
  const PathVector components(path);
  const bool folder = DirectoryExists(path.c_str()) && !components.tokens.empty();
  return folder ? components.tokens.back() : std::string();
}

std::vector<std::string> TransferJob::GetTopLevelItemPaths() {
  std::vector<std::string> paths;
  for (const VavoFileEntry* entry : GetTopLevelEntries()) paths.push_back(entry->GetPath());
  return paths;
}

bool TransferJob::SaveState(VavoSerializer& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  SaveLeadingKeys(out);
  out.AppendString("finish_time").AppendInt64(finish_time_);
  out.AppendString("command").AppendEntity(BencView(command_));
  out.AppendString("complete_command").AppendEntity(BencView(complete_command_));
  out.AppendString("job_type").AppendInt(static_cast<int32_t>(GetKind()));
  out.AppendString("job_state").AppendInt(static_cast<int32_t>(state_));
  out.AppendString("job_state_version").AppendInt(kJobStateVersion);
  out.AppendString("expiration").AppendUInt(static_cast<uint32_t>(expiration_));
  out.AppendString("script_execution_window_start").AppendUInt(WindowValue(window_start_));
  out.AppendString("script_execution_window_duration").AppendUInt(WindowValue(window_duration_));
  if (!env_vars_.empty()) {
    out.AppendString("env_vars").AppendRaw("l");
    for (const auto& [name, value] : env_vars_)
      out.AppendRaw("d").AppendString("name").AppendUtf8(name).AppendString("value").AppendUtf8(value).AppendRaw("e");
    out.AppendRaw("e");
  }
  if (!BaseTransfer::SaveState(out)) return false;
  SaveTrailingKeys(out);
  return true;
}

bool TransferJob::LoadCommonConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                                   std::span<const CoreListenerEntry> listeners) {
  ZUZA_DCHECK_CORE_LOCKED();
  CopyListeners(listeners);
  SetState(static_cast<TransferJobState>(saved.GetInt("job_state", 0)));
  if (!LoadState(saved, std::move(disk_io))) return false;
  finish_time_ = saved.GetInt64("finish_time", 0);
  expiration_ = saved.GetInt64("expiration", 0);
  // A command saved as anything but a dictionary is not one: it is left out.
  if (const BencodedDict* command = saved.GetDictConst("command")) SetCommand(*command);
  if (const BencodedDict* command = saved.GetDictConst("complete_command")) SetCompleteCommand(*command);
  if (const BencodedList* vars = saved.GetListConst("env_vars")) {
    for (size_t i = 0; i < vars->Size(); ++i) {
      const BencodedDict* var = vars->GetDictConst(i);
      if (var) AddEnvVar(var->GetString("name"), var->GetString("value"));
    }
  }
  return true;
}

std::string TransferJob::GetStatusFilePath() const {
  const std::string job_path = GetLocalPath();
  if (job_path.empty()) return std::string();
  std::string path = job_path;
  const std::string parts[] = {GetSettings()->Get<std::string>(kTransferJobPrefsFolderName), kStatusFileName};
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (path.back() != '/') path.push_back('/');
    path += part;
  }
  return path;
}

std::string TransferJob::GetScriptLogPath() const {
  ZUZA_DCHECK_CORE_LOCKED();
  return GetEventHandler().GetCurrentLogPath();
}

bool TransferJob::ReadStatus() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ == TransferJobState::kExpired) return true;
  const std::string path = GetStatusFilePath();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) {
    const int error = errno;
    if (error == ENOENT) return true;
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: unable to open status file \"%s\", error - %d", &GetLogKey(),
                    path.c_str(), error);
    return false;
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: unable to read status from file \"%s\", error - %d", &GetLogKey(),
                    path.c_str(), errno);
    return false;
  }
  if (info.st_size == 0) return true;
  const size_t size = static_cast<size_t>(std::min<off_t>(info.st_size, kMaxStatusFileSize));
  std::string text(size, '\0');
  size_t have = 0;
  int error = 0;
  while (have < size) {
    const ssize_t got = read(fd.Get(), text.data() + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : 0;
      break;
    }
    have += static_cast<size_t>(got);
  }
  if (have < size) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: unable to read status from file \"%s\", error - %d", &GetLogKey(),
                    path.c_str(), error);
  } else {
    SetStatusText(std::move(text));
  }
  return false;
}

VavoFileEntry* TransferJob::CreateServiceEntry(std::string_view payload, std::string_view name, int64_t entry_time) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller || !GetKey()) return nullptr;
  const int64_t now = GetWallClockSeconds();
  VavoFileEntry entry = VavoFileEntry::ConstructForPath(*GetKey(), PathVector(name, controller->GetPathSeparator()),
                                                        controller->GetRootPath(), EntryType::kSymlink);
  entry.perm = 0755;
  entry.time = entry_time == -1 ? now : entry_time;
  entry.mtime = now;
  entry.SetLinkContent(payload);
  VavoFileEntry* inserted = controller->InsertEntry(entry);
  if (!inserted) return nullptr;
  controller->SignEntry(inserted, true);
  controller->SaveFiles(true, false);
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: created service entry \"%s\" with payload \"%s\"", &GetLogKey(),
                  std::string(name).c_str(), std::string(payload).c_str());
  OnLocalTreeChanged();
  return inserted;
}

std::shared_ptr<VavoFilesController> TransferJob::NewJobFilesController(int32_t kind) const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(GetRunContext(), kind);
  if (controller) controller->SetUncountedRecords({std::string(kCommitEntryName), std::string(kIterationEntryName)});
  return controller;
}

std::shared_ptr<VavoFilesController> TransferJob::StartJobFilesController(
    std::shared_ptr<VavoFilesController> controller, const std::string& root_path, bool mutex_flag) {
  if (controller)
    controller->InitNew(root_path, GetKey(), GetId(), mutex_flag, false, this, GetDiskIO(), GetFolderState(),
                        GetActivityMonitor());
  return controller;
}

std::shared_ptr<VavoFilesController> TransferJob::LoadJobFilesController(
    std::shared_ptr<VavoFilesController> controller, const std::string& root_path,
    const BencodedDict& saved) {
  if (controller)
    controller->InitFromDict(root_path, GetKey(), GetId(), saved, false, this, GetDiskIO(), GetFolderState(),
                             GetActivityMonitor(), true);
  return controller;
}

bool TransferJob::KeepsSavedFilesController() const {
  const TransferJobState state = GetState();
  return state >= TransferJobState::kWaitingCommit && state <= TransferJobState::kArchivingLogs;
}

VavoFileEntry* TransferJob::FindServiceEntry(std::string_view name) const {
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller) return nullptr;
  VavoFileEntry* entry = controller->FindEntryByComponents(PathVector(name, controller->GetPathSeparator()));
  return entry && IsTransferJobServiceEntry(*entry) ? entry : nullptr;
}

void TransferJob::WriteIterationPrefs(const IterationPrefs& prefs) {
  if (GetSettings()->Get<int32_t>(kTransferJobFilesLimit) == 0) return;
  BencodedDict record;
  record.SetInt64("accum_count", prefs.accum_count);
  record.SetInt64("accum_size", prefs.accum_size);
  record.SetInt("iteration", prefs.iteration);
  CreateServiceEntry(record.ToJson(), kIterationEntryName, -1);
}

TransferJob::IterationPrefs TransferJob::ReadIterationPrefs() const {
  const VavoFileEntry* entry = FindServiceEntry(kIterationEntryName);
  if (!entry) return IterationPrefs{};
  const std::optional<BencodedDict> record = ParseJsonObject(entry->GetLinkContent());
  if (!record) return IterationPrefs{};
  return IterationPrefs{true, record->GetInt("iteration"), record->GetInt64("accum_size"),
                        record->GetInt64("accum_count")};
}

std::optional<BencodedDict> ParseJsonObject(std::string_view text) {
  BencJson parser;
  JsonStatus status = parser.Parse(text.data(), static_cast<ptrdiff_t>(text.size()));
  if (status == kJsonOk) status = parser.Parse(nullptr);
  if (status != kJsonOk) return std::nullopt;
  const BencodedDict* object = parser.Root().GetDictConst(0);
  if (!object) return std::nullopt;
  return *object;
}

BencodedDict FlattenCommand(const BencodedDict& command) {
  BencodedDict flat;
  for (const char* system : {"win", "osx", "linux"}) {
    const BencodedDict* entry = command.GetDictConst(system);
    if (!entry) continue;
    const BencEntity* script = entry->Find("script");
    if (!script || !script->IsString()) continue;
    const std::string text = script->GetString();
    if (!text.empty()) flat.SetText(system, text);
  }
  return flat;
}

bool IsTransferJobServiceEntry(const VavoFileEntry& entry) {
  if (entry.type != EntryType::kSymlink) return false;
  const std::string name = entry.GetName();
  return name == TransferJob::kCommitEntryName || name == TransferJob::kIterationEntryName;
}

std::string TransferJob::GetLink(std::string_view name) {
  CoreLock lock;
  const std::shared_ptr<FolderKey>& key = GetKey();
  if (!GetFilesController() || !key || key->IsManaged()) return std::string();
  const std::shared_ptr<VavoSecret> secret = key->GetSecret();
  if (!secret) return std::string();
  std::string secret_text = secret->IsReadWrite() ? secret->GetReadOnlyText() : secret->GetText();
  const std::string server = GetRunContext()->main_settings()->share_link_server.Get().value_or("");
  const std::string encoded_name = UrlEncode(name.empty() ? GetName() : std::string(name));
  std::string link = FormatString("%s#f=%s&t=%d&i=%s", server.c_str(), encoded_name.c_str(), kKeyLinkType,
                                  secret_text.c_str());
  VavoSecret::Wipe(secret_text);
  if (expiration_ > 0) link += FormatString("&e=%u", static_cast<uint32_t>(expiration_));
  link += FormatString("&v=%d.%d", kLinkVersionMajor, kLinkVersionMinor);
  GetListeners().Notify(&VavoCoreListener::OnShareLinkCreated, static_cast<BaseTransfer*>(this));
  return link;
}

void TransferJob::ReportJobError(VAVO_ERROR code, std::string text) {
  ZUZA_DCHECK_CORE_LOCKED();
  ErSetError(ErrorScope::kPersistent, code, false, std::move(text));
}

}  // namespace zuza
