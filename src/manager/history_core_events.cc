#include "manager/history_core_events.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "base/exit_status.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "base/transport.h"
#include "codec/benc_list.h"
#include "core/core_error.h"
#include "core/core_listeners.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "discovery/tracker_controller.h"
#include "discovery/tracker_server.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/server_list.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

namespace {

// Where this class's unexpected values are reported.
constexpr const char* kAssertSource = "vyx/HistoryReporter";

constexpr int32_t kError = HistoryEvent::kError;
constexpr int32_t kInformation = HistoryEvent::kInformation;
constexpr int32_t kTrace = HistoryEvent::kTrace;
constexpr int32_t kLifeCycle = HistoryEvent::kLifeCycle;
constexpr int32_t kNetwork = HistoryEvent::kNetwork;
constexpr int32_t kActivity = HistoryEvent::kTransferActivity;
constexpr const char* kApp = "App";

// The problem flags of a file, in the order their events are made: the
// event of a flag that appeared and of one that went.
struct ProblemFlag {
  uint8_t bit;
  HistoryEventType set;
  HistoryEventType cleared;
};
constexpr ProblemFlag kProblemFlags[] = {
    {kFsErrorLocked, HistoryEventType::kFileLocked, HistoryEventType::kFileUnlocked},
    {kFsErrorAccessDenied, HistoryEventType::kFileNoPermission, HistoryEventType::kFilePermissionGranted},
    {kFsErrorAcl, HistoryEventType::kFileAclNotWritable, HistoryEventType::kFileAclWritable},
    {kFsErrorAclUnreadable, HistoryEventType::kFileAclNotReadable, HistoryEventType::kFileAclReadable},
    {kFsErrorAttributes, HistoryEventType::kFileTimeNotSettable, HistoryEventType::kFileTimeSet},
    {kFsErrorNameInvalid, HistoryEventType::kFileBadName, HistoryEventType::kFileBadNameFixed},
};

// The event type of a global error's code; the rest are kGlobalError.
HistoryEventType GlobalErrorType(VAVO_ERROR code) {
  switch (code) {
    case VAVO_ERROR::SE_NO_NETWORK:
      return HistoryEventType::kNoNetwork;
    case VAVO_ERROR::SE_NOT_ENOUGH_MEMORY:
      return HistoryEventType::kNotEnoughMemory;
    case VAVO_ERROR::SE_BIND_PORT_BUSY:
      return HistoryEventType::kPortBusy;
    case VAVO_ERROR::SE_NO_MANAGEMENT_SERVER_CONNECTION:
      return HistoryEventType::kNoManagementServer;
    case VAVO_ERROR::SE_MANAGEMENT_SERVER_INVALID_FINGERPRINT:
      return HistoryEventType::kManagementServerFingerprint;
    default:
      return HistoryEventType::kGlobalError;
  }
}

// "addr", "transport" and "v" of a peer.
void WritePeerValues(const VavoPeer& peer, BencodedDict& data) {
  const SockAddr& address = peer.GetCurrentAddress().port != 0 ? peer.GetCurrentAddress() : peer.GetLastAddress();
  data.SetText("addr", FormatString("%A", &address));
  data.SetTextCStr("transport", GetTransportName(peer.GetTransport()));
  const uint32_t version = peer.GetVersion();
  data.SetText("v", FormatString("%d.%d.%d", static_cast<int>(version >> 24), static_cast<int>((version >> 16) & 0xFF),
                                 static_cast<int>(version & 0xFF)));
}

void WriteSize(BencodedDict& data, const char* key, int64_t files, int64_t size) {
  BencodedDict* pair = data.AddDict(key);
  pair->SetInt64("files", files);
  pair->SetInt64("size", size);
}

void WriteSize(BencodedDict& data, const char* key, const FolderSizeCounter& counter) {
  WriteSize(data, key, counter.GetFiles(), static_cast<int64_t>(counter.GetSize()));
}

// A weak pointer that never pointed anywhere (it shares no owner with any
// other).
bool NeverHeld(const std::weak_ptr<Tracker::Server>& pointer) {
  const std::weak_ptr<Tracker::Server> empty;
  return !pointer.owner_before(empty) && !empty.owner_before(pointer);
}

// A transfer job's script name for its state; none for a script-only job,
// which has no script of its own to name.
void WriteScriptName(BaseTransfer* transfer, BencodedDict& data) {
  const auto* job = dynamic_cast<const TransferJob*>(transfer);
  if (!job || job->GetKind() == TransferJobType::kScriptOnly) return;
  data.SetText("script", job->GetScriptName());
}

}  // namespace

HistoryCoreEvents::HistoryCoreEvents(std::shared_ptr<HistoryReporter> reporter) : reporter_(std::move(reporter)) {
  RegisterCoreListener(CoreListenerEntry(this, "HistoryReporter"));
}

HistoryCoreEvents::~HistoryCoreEvents() { UnregisterCoreListener(this); }

void HistoryCoreEvents::MakeEvent(HistoryReporter& reporter, const std::string& text, HistoryEventType type,
                                  int32_t level, int32_t code, const std::string& source, const BencodedDict& data,
                                  uint64_t folder_id) {
  reporter.Report(std::make_shared<HistoryEvent>(ToInt(type), GetWallClockSeconds(), level, code, text, source, data,
                                                 std::string()),
                  folder_id);
}

void HistoryCoreEvents::MakeEvent(const std::string& text, HistoryEventType type, int32_t level, int32_t code,
                                  const std::string& source, const BencodedDict& data, uint64_t folder_id) {
  MakeEvent(*reporter_, text, type, level, code, source, data, folder_id);
}

void HistoryCoreEvents::MakeFolderEvent(const std::string& text, HistoryEventType type, int32_t level,
                                        int32_t code, BaseTransfer* folder, BencodedDict data) {
  if (!folder) return;
  reporter_->Report(std::make_shared<HistoryEvent>(ToInt(type), GetWallClockSeconds(), level, code, text,
                                                   folder->GetPath(), std::move(data), folder->GetMetadata()),
                    folder->GetId());
}

void HistoryCoreEvents::MakeFileEvent(const std::string& text, std::string_view state, HistoryEventType type,
                                      int32_t level, int32_t code, const VavoFileEntry& entry,
                                      BaseTransfer* folder, BencodedDict values, const PeerID* by_peer) {
  if (!folder || !folder->GetFilesController()) return;
  HistoryFileValues file;
  file.path = entry.GetPath();
  file.name = entry.GetName();
  file.size = entry.size;
  file.state = state;
  const std::span<const uint8_t> hash = entry.file_hash.Bytes();
  static_assert(EntryHash::kSha256Size <= HistoryFileValues::kMaxHashSize);
  std::copy(hash.begin(), hash.end(), file.hash.begin());
  file.hash_size = hash.size();
  static_assert(PeerID::kSize == HistoryFileValues::kPeerIdSize);
  if (by_peer) file.by_peer = by_peer->bytes();
  std::string shown = text.empty() ? std::string(state) + " file \"" + file.name + "\"" : text;
  reporter_->Report(std::make_shared<HistoryEvent>(ToInt(type), GetWallClockSeconds(), level, code, std::move(shown),
                                                   folder->GetPath(), std::move(values), folder->GetMetadata(),
                                                   std::move(file)),
                    folder->GetId());
}

void HistoryCoreEvents::MakeFolderSizeEvent(BaseTransfer* folder, const std::string& text, HistoryEventType type) {
  if (!folder) return;
  const FolderSizeStats& sizes = folder->GetSizeStats();
  BencodedDict data;
  WriteSize(data, "total", sizes.TotalFolderSize());
  WriteSize(data, "local", sizes.CurrentSizeOnDisk());
  const FolderSizeCounter& selected = sizes.SelectedSizeOnPeer();
  const FolderSizeCounter& local = sizes.CurrentSizeOnDisk();
  if (selected.GetFiles() != local.GetFiles()) {
    WriteSize(data, "queue", int64_t{selected.GetFiles()} - int64_t{local.GetFiles()},
              static_cast<int64_t>(selected.GetSize()) - static_cast<int64_t>(local.GetSize()));
  }
  MakeFolderEvent(text, type, kTrace, kActivity, folder, data);
}

void HistoryCoreEvents::MakeFileEventOfType(HistoryEventType type, const std::string& text,
                                            const VavoFileEntry& entry, BaseTransfer* folder,
                                            BencodedDict data, const PeerID* by_peer) {
  const std::optional<FileEventKind> kind = GetFileEventKind(type);
  if (!kind) return;
  MakeFileEvent(text, kind->state, type, kind->level, kind->code, entry, folder, std::move(data), by_peer);
}

void HistoryCoreEvents::MakeFileEventByPeer(HistoryEventType type, const VavoFileEntry& entry, BaseTransfer* folder,
                                            const PeerID& peer) {
  MakeFileEventOfType(type, "", entry, folder, BencodedDict(), &peer);
}

void HistoryCoreEvents::MakeFileEventWithPath(HistoryEventType type, const VavoFileEntry& entry,
                                              BaseTransfer* folder) {
  const std::optional<FileEventKind> kind = GetFileEventKind(type);
  if (!kind || !folder || !folder->GetFilesController()) return;
  MakeFileEventOfType(type, FormatString(kind->text, entry.GetRootRelativeDiskPath().c_str()), entry, folder,
                      BencodedDict());
}

void HistoryCoreEvents::MakePeerEvent(BaseTransfer* transfer, VavoPeer* peer, const char* format,
                                      HistoryEventType type) {
  if (!transfer || !peer) return;
  BencodedDict data;
  WritePeerValues(*peer, data);
  MakeFolderEvent(FormatString(format, peer->GetAddressString().c_str()), type, kTrace, kNetwork, transfer, data);
}

// The device.

void HistoryCoreEvents::OnConfigLoaded() {
  // Made on a later pass of the message thread, after the listeners of the
  // loaded state have all been told; the reporter may be gone by then.
  const std::weak_ptr<HistoryReporter> weak = reporter_;
  PostCallbackToMessageThread([weak] {
    const std::shared_ptr<HistoryReporter> reporter = weak.lock();
    if (!reporter) return;
    BencodedDict data;
    data.SetInt64("time", GetSecondsSinceStart());
    MakeEvent(*reporter, "Startup", HistoryEventType::kStartup, kInformation, kLifeCycle, kApp, data, 0);
  });
}

void HistoryCoreEvents::OnDeviceNameChanged(std::string_view name) {
  BencodedDict data;
  data.SetText("name", std::string(name));
  MakeEvent("Device name changed", HistoryEventType::kDeviceNameChanged, kInformation, kLifeCycle, kApp, data, 0);
}

void HistoryCoreEvents::OnShutdown() {
  BencodedDict data;
  data.SetInt64("uptime", GetSecondsSinceStart());
  data.SetInt64("status", GetExitCode());
  data.SetText("reason", GetExitMessage());
  MakeEvent("Shutdown", HistoryEventType::kShutdown, kInformation, kLifeCycle, kApp, data, 0);
}

void HistoryCoreEvents::OnNetworkChanged() {
  BencodedDict data;
  BencodedList* list = data.AddList("interfaces");
  for (const auto& [name, interface] : GetNetworkInterfaces()) {
    BencodedDict* record = list->AddDict();
    record->SetText("name", interface.name);
    record->SetInt64("id", interface.index);
    record->SetText("mac", interface.mac);
    if (interface.type == 0) {
      record->SetTextCStr("type", "wired");
    } else if (interface.type == 1) {
      record->SetTextCStr("type", "wireless");
    } else {
      LogAssertFailed(kAssertSource, __LINE__);
      record->SetTextCStr("type", "");
    }
    BencodedList* addresses = record->AddList("addrs");
    for (const SockAddr& address : interface.addresses) addresses->AppendText(FormatString("%a", &address).c_str());
  }
  MakeEvent("Apply network settings", HistoryEventType::kApplyNetworkSettings, kTrace, kNetwork, kApp, data, 0);
}

void HistoryCoreEvents::OnCoreStateChanged(std::shared_ptr<BaseCoreError> entry) {
  if (!entry) {
    LogAssertFailed(kAssertSource, __LINE__);
    return;
  }
  const VAVO_ERROR code = entry->GetCode();
  std::string text;
  if (code == VAVO_ERROR::SE_BIND_PORT_BUSY) {
    text = entry->GetText();
  } else {
    text = GetVavoErrorText(code);
    if (!entry->GetOwnText().empty()) text += " (" + entry->GetOwnText() + ")";
  }
  MakeEvent(text, GlobalErrorType(code), kError, static_cast<int32_t>(code), kApp, BencodedDict(), 0);
}

// The folders.

void HistoryCoreEvents::OnTransferCompleted(BaseTransfer* transfer) {
  const auto* job = dynamic_cast<const TransferJob*>(transfer);
  if (!job || job->GetState() != TransferJobState::kCompleted) return;
  BencodedDict data;
  data.SetInt64("etime", CachedWallNow() - job->GetDateAdded());
  data.SetInt("err", static_cast<int32_t>(job->GetFolderState()->GetLastErrorCode()));
  MakeFolderEvent("Completed", HistoryEventType::kFolderCompleted, kInformation, kLifeCycle, transfer, data);
}

void HistoryCoreEvents::OnScriptStarted(BaseTransfer* transfer) {
  BencodedDict data;
  WriteScriptName(transfer, data);
  MakeFolderEvent("Start script", HistoryEventType::kScriptStarted, kTrace, kActivity, transfer, data);
}

void HistoryCoreEvents::OnScriptFinished(BaseTransfer* transfer, int32_t exit_code) {
  BencodedDict data;
  WriteScriptName(transfer, data);
  data.SetInt("code", exit_code);
  MakeFolderEvent("Finish script", HistoryEventType::kScriptFinished, kTrace, kActivity, transfer, data);
}

void HistoryCoreEvents::OnTransferAdded(BaseTransfer* transfer) {
  if (!transfer) return;
  BencodedDict data;
  if (const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController()) {
    const std::string path = files->GetRootPath();
    if (!path.empty()) data.SetText("path", path);
  }
  const auto* job = dynamic_cast<const TransferJob*>(transfer);
  const bool script_only = job && job->GetKind() == TransferJobType::kScriptOnly;
  if (transfer->GetKey() && !script_only)
    data.SetTextCStr("access", transfer->GetKey()->IsReadWrite() ? "RW" : "RO");
  MakeFolderEvent("Added", HistoryEventType::kFolderAdded, kInformation, kLifeCycle, transfer, data);
}

void HistoryCoreEvents::OnTransferRemoved(BaseTransfer* transfer, bool /*flag*/) {
  MakeFolderEvent("Removed", HistoryEventType::kFolderRemoved, kInformation, kLifeCycle, transfer, BencodedDict());
}

void HistoryCoreEvents::OnTransferErrorAdded(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) {
  // Warnings make no event here (the tracker warning has no kind in this
  // build).
  const auto* error = dynamic_cast<const TransferError*>(entry.get());
  if (!error || error->GetType() != BaseError::ErrorType::kError) return;
  MakeFolderEvent(error->GetFullText(), HistoryEventType::kFolderError, kError, static_cast<int32_t>(error->GetCode()),
                  transfer, BencodedDict());
}

void HistoryCoreEvents::OnTransferErrorRemoved(BaseTransfer* transfer,
                                               const std::shared_ptr<BaseTransferError>& entry) {
  if (!dynamic_cast<const TransferWarningInvalidatedFiles*>(entry.get())) return;
  MakeFolderEvent("Changed files are overwritten.", HistoryEventType::kChangesOverwritten, kTrace, kLifeCycle,
                  transfer, BencodedDict());
}

void HistoryCoreEvents::OnTransferPaused(BaseTransfer* transfer, bool global) {
  BencodedDict data;
  data.SetBool("global", global);
  MakeFolderEvent("Paused", HistoryEventType::kFolderPaused, kInformation, kLifeCycle, transfer, data);
}

void HistoryCoreEvents::OnTransferResumed(BaseTransfer* transfer, bool global) {
  BencodedDict data;
  data.SetBool("global", global);
  MakeFolderEvent("Resumed", HistoryEventType::kFolderResumed, kInformation, kLifeCycle, transfer, data);
}

void HistoryCoreEvents::OnTransferIndexingStarted(BaseTransfer* transfer, bool initial) {
  if (!transfer) return;
  BencodedDict data;
  data.SetBool("initial", initial);
  if (!initial) WriteSize(data, "total", transfer->GetSizeStats().TotalFolderSize());
  MakeFolderEvent("Start indexing", HistoryEventType::kIndexingStarted, kTrace, kActivity, transfer, data);
}

void HistoryCoreEvents::OnTransferPeriodicScanCompleted(BaseTransfer* transfer, bool initial) {
  if (!transfer) return;
  BencodedDict data;
  data.SetBool("initial", initial);
  WriteSize(data, "total", transfer->GetSizeStats().TotalFolderSize());
  MakeFolderEvent("Finish indexing", HistoryEventType::kIndexingFinished, kTrace, kActivity, transfer, data);
}

void HistoryCoreEvents::OnTrackerPeersReceived(BaseTransfer* transfer, const AddressPair& tracker, int32_t count) {
  if (!transfer) return;
  const std::weak_ptr<Tracker::Server> found = Tracker::Controller::Instance().FindServer(tracker);
  // Not found, then found but gone.
  if (NeverHeld(found)) {
    LogAssertFailed(kAssertSource, __LINE__);
    return;
  }
  const std::shared_ptr<Tracker::Server> server = found.lock();
  if (!server) {
    LogAssertFailed(kAssertSource, __LINE__);
    return;
  }
  BencodedDict data;
  const SockAddr& address = server->GetAddressFamily() == AF_INET ? tracker.ipv4 : tracker.ipv6;
  data.SetText("addr", FormatString("%A", &address));
  const TRANSPORT transport = server->GetTransport();
  if (transport != TRANSPORT::uTP && transport != TRANSPORT::TCP) LogAssertFailed(kAssertSource, __LINE__);
  data.SetTextCStr("transport", transport == TRANSPORT::uTP ? "UTP" : "TCP");
  if (count != 0) {
    MakeFolderEvent(FormatString("Got %d peers", static_cast<int>(count)), HistoryEventType::kTrackerPeers, kTrace,
                    kNetwork, transfer, data);
  } else {
    MakeFolderEvent("No peers found", HistoryEventType::kTrackerNoPeers, kTrace, kNetwork, transfer, data);
  }
}

void HistoryCoreEvents::OnDataTransferStarted(BaseTransfer* transfer) {
  MakeFolderSizeEvent(transfer, "Start data transfer", HistoryEventType::kDataTransferStarted);
}

void HistoryCoreEvents::OnDataTransferFinished(BaseTransfer* transfer) {
  MakeFolderSizeEvent(transfer, "Finish data transfer", HistoryEventType::kDataTransferFinished);
}

// The peers.

void HistoryCoreEvents::OnPeerConnected(BaseTransfer* transfer, VavoPeer* peer) {
  MakePeerEvent(transfer, peer, "Connected to peer %s", HistoryEventType::kPeerConnected);
}

void HistoryCoreEvents::OnPeerDisconnected(BaseTransfer* transfer, VavoPeer* peer) {
  MakePeerEvent(transfer, peer, "Disconnected from peer %s", HistoryEventType::kPeerDisconnected);
}

void HistoryCoreEvents::OnPeerVavoError(BaseTransfer* transfer, VavoPeer* peer) {
  if (!transfer || !peer) return;
  const VAVO_ERROR code = peer->GetLastError();
  if (code == VAVO_ERROR::SE_NO_ERROR || code == VAVO_ERROR::SE_MC_HASH_CHANGED_DURING_MERGE) return;
  const bool time_difference = code == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF;
  // The device-wide error already tells of the clocks.
  if (time_difference) {
    CoreState* core = GetCoreState();
    if (core && core->HasError(code, true)) return;
  }
  BencodedDict data;
  WritePeerValues(*peer, data);
  data.SetText("error", GetVavoErrorName(code));
  const std::string name = peer->GetAddressString();
  std::string text;
  if (time_difference) {
    text = FormatString("Time difference exceeded. Cannot sync with %s.", name.c_str());
  } else if (!peer->GetLastErrorText().empty()) {
    text = FormatString("%s. Cannot sync with %s.", peer->GetLastErrorText().c_str(), name.c_str());
  } else {
    text = FormatString("Error while syncing with peer %s (code:%d)", name.c_str(), static_cast<int>(code));
  }
  MakeFolderEvent(text, time_difference ? HistoryEventType::kPeerTimeDifference : HistoryEventType::kPeerSyncError,
                  kError, static_cast<int32_t>(code), transfer, data);
}

// The files.

void HistoryCoreEvents::OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool /*flag*/) {
  MakeFileEventOfType(HistoryEventType::kFileDownloaded, "", file, transfer, BencodedDict());
}

void HistoryCoreEvents::OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) {
  MakeFileEventByPeer(HistoryEventType::kFileAddedByPeer, file, transfer, peer);
}

void HistoryCoreEvents::OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) {
  MakeFileEventOfType(HistoryEventType::kFileAdded, "", file, transfer, BencodedDict());
}

void HistoryCoreEvents::OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous,
                                      BaseTransfer* transfer) {
  const std::optional<FileEventKind> kind = GetFileEventKind(HistoryEventType::kFileRenamed);
  if (!kind || !transfer || !transfer->GetFilesController()) return;
  BencodedDict data;
  data.SetText("from_path", previous.GetPath());
  MakeFileEventOfType(HistoryEventType::kFileRenamed,
                      FormatString(kind->text, previous.GetName().c_str(), file.GetName().c_str()), file, transfer,
                      data);
}

void HistoryCoreEvents::OnRemoteFileDeleted(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) {
  MakeFileEventByPeer(HistoryEventType::kFileDeletedByPeer, file, transfer, peer);
}

void HistoryCoreEvents::OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) {
  MakeFileEventOfType(HistoryEventType::kFileDeleted, "", file, transfer, BencodedDict());
}

void HistoryCoreEvents::OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) {
  MakeFileEventOfType(HistoryEventType::kFileUpdated, "", file, transfer, BencodedDict());
}

void HistoryCoreEvents::OnFileProblemsChanged(BaseTransfer* transfer, const VavoFileEntry& file,
                                              uint8_t previous_flags) {
  for (const ProblemFlag& flag : kProblemFlags) {
    const bool now = file.HasFsErrorType(flag.bit);
    const bool before = (previous_flags & flag.bit) != 0;
    if (now != before) MakeFileEventWithPath(now ? flag.set : flag.cleared, file, transfer);
  }
}

void HistoryCoreEvents::OnFileInvalidated(BaseTransfer* transfer, const VavoFileEntry& file) {
  MakeFileEventWithPath(HistoryEventType::kFileInvalidated, file, transfer);
}

void HistoryCoreEvents::OnConflictFileCreated(const VavoFileEntry& file, BaseTransfer* transfer) {
  const std::optional<FileEventKind> kind = GetFileEventKind(HistoryEventType::kFileConflict);
  if (!kind || !transfer || !transfer->GetFilesController()) return;
  MakeFileEventOfType(HistoryEventType::kFileConflict,
                      FormatString(kind->text, file.GetName().c_str(), file.GetRootRelativeDiskPath().c_str()), file,
                      transfer, BencodedDict());
}

void HistoryCoreEvents::OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) {
  MakeFileEventWithPath(HistoryEventType::kFileTooBig, file, transfer);
}

void HistoryCoreEvents::OnFileModified(const VavoFileEntry& file, BaseTransfer* transfer) {
  MakeFileEventWithPath(HistoryEventType::kFileModified, file, transfer);
}

void HistoryCoreEvents::OnFileHashMismatch(BaseTransfer* transfer, BaseTorrentFile* /*torrent*/,
                                           const VavoFileEntry& file) {
  const std::optional<FileEventKind> kind = GetFileEventKind(HistoryEventType::kFileBadHash);
  if (!kind || !transfer || !transfer->GetFilesController()) return;
  const int64_t pieces = file.total_pieces;
  const int64_t failed = file.HasContent() ? pieces - int64_t{file.have_pieces} : pieces;
  MakeFileEventOfType(HistoryEventType::kFileBadHash,
                      FormatString(kind->text, failed, pieces, file.GetRootRelativeDiskPath().c_str()), file,
                      transfer, BencodedDict());
}

}  // namespace zuza
