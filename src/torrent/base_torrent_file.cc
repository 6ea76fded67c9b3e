#include "torrent/base_torrent_file.h"

#include <algorithm>
#include <cstdarg>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "diskio/disk_io.h"
#include "entries/pv_info.h"
#include "entries/vavo_node.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/timeout_torrent_error.h"
#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "hashing/torrent_layout.h"
#include "identity/folder_key.h"
#include "net/network_thread.h"
#include "platform/load_meter.h"

namespace zuza {

namespace {

// Hands an attached error to the folder's owner outside the call that
// attached it. The torrent's reference keeps it alive until the notice has
// run; a notice that never runs (refused, or dropped when the thread stops)
// gives its reference back when it is destroyed.
class TorrentErrorMessage final : public VavoThreadMessage {
 public:
  TorrentErrorMessage(BaseTorrentFile* torrent, std::shared_ptr<VavoFilesController> controller,
                      std::shared_ptr<BaseFileEntryError> error)
      : torrent_(torrent), controller_(std::move(controller)), error_(std::move(error)) {}
  ~TorrentErrorMessage() override {
    if (!released_) torrent_->Release();
  }
  TorrentErrorMessage(const TorrentErrorMessage&) = delete;
  TorrentErrorMessage& operator=(const TorrentErrorMessage&) = delete;

  void Run() override {
    released_ = true;
    torrent_->Release();
    // Deleting a torrent is left to the controller's next pass, so the
    // torrent is still there for the owner.
    if (controller_) controller_->GetListener()->OnTorrentError(torrent_, error_);
  }

 private:
  BaseTorrentFile* const torrent_;
  const std::shared_ptr<VavoFilesController> controller_;
  const std::shared_ptr<BaseFileEntryError> error_;
  bool released_ = false;
};

// The end of a torrent, for its files controller; it carries copies because
// the torrent is gone when it runs.
class TorrentUnloadedMessage final : public VavoThreadMessage {
 public:
  TorrentUnloadedMessage(std::shared_ptr<VavoFilesController> controller, VavoFileEntryRef entry,
                         std::shared_ptr<BaseFileEntryError> error)
      : controller_(std::move(controller)), entry_(std::move(entry)), error_(std::move(error)) {}

  void Run() override { controller_->OnTorrentUnloaded(entry_.Resolve(), error_, error_->code()); }

 private:
  const std::shared_ptr<VavoFilesController> controller_;
  const VavoFileEntryRef entry_;
  const std::shared_ptr<BaseFileEntryError> error_;
};

// A fraction of one as a whole percentage, truncated.
int Percent(double load) { return static_cast<int>(load * 100); }

}  // namespace

const char* BaseTorrentFile::StateName(State state) {
  switch (state) {
    case State::kLoad: return "LOAD";
    case State::kLoaded: return "LOADED";
    case State::kRecMetadata: return "REC_METADATA";
    case State::kLookupLocalCopy: return "LOOKUP_LOCAL_COPY";
    case State::kRecheck: return "RECHECK";
    case State::kDownload: return "DOWNLOAD";
    case State::kVerifyData: return "STATE_VERIFY_DATA";
    case State::kPostDownloadWork: return "POST_DOWNLOAD_WORK";
    case State::kSeed: return "SEED";
    case State::kNone: break;
  }
  return "INVALID";
}

uint64_t BaseTorrentFile::MaxMetadataSize() const {
  const int32_t limit_mib = main_settings->max_torrent_metadata_size.load(std::memory_order_relaxed);
  return static_cast<uint64_t>(std::max(limit_mib, 0)) << 20;
}

BaseTorrentFile::BaseTorrentFile(std::shared_ptr<TransferSettings> settings, SettingsView main_settings)
    : settings(std::move(settings)), main_settings(main_settings) {}

BaseTorrentFile::~BaseTorrentFile() {
  if (fs_refs != 0) FatalAssert("torrent/BaseTorrent", __LINE__);
  const int32_t code = error && error->code() != 0 ? error->code() : last_error_code;
  // Permission denied, or the file held by another program.
  if (code == 13 || code == 300) error = std::make_shared<FileEntryError>(FileEntryErrorKind::kFileLocked, code);
  // The controller always gets an error object, one of no error at least.
  if (!error) error = std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, 0);
  if (controller) PostThreadMessage(std::make_unique<TorrentUnloadedMessage>(controller, entry_ref, error));
  Log("deleted");
}

void BaseTorrentFile::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kMasked, kLogCategory, format, args, "TF[%O] [%p][%s]: ", LogKey(),
             static_cast<const void*>(this), name.c_str());
  va_end(args);
}

const StringSerializable* BaseTorrentFile::LogKey() const {
  if (key) return key.get();
  return &FolderKey::LogStub::Instance();
}

void BaseTorrentFile::InitFromEntry(VavoFileEntry* tree_entry, const std::shared_ptr<VavoFilesController>& files,
                                    TrafficStatListener* listener) {
  ZUZA_DCHECK_CORE_LOCKED();
  entry_ref.Reset(tree_entry);
  entry = *tree_entry;
  path = tree_entry->GetPathVector();
  std::vector<std::string> names;
  for (const VavoNode* node = tree_entry->node; node && node->GetParent(); node = node->GetParent()) {
    names.emplace_back(node->GetName());
  }
  tree_path = PathVector::FromTokens({names.rbegin(), names.rend()}, path.separator);
  name = tree_entry->GetPathOnDisk();
  const uint32_t folder_priority = files->GetListener()->GetPriorityIndex();
  priority = folder_priority == FilesControllerListener::kNoPriorityIndex ? -1 : static_cast<int32_t>(folder_priority);
  controller = files;
  key = files->GetFolderKey();
  if (key && share_id != key->GetKeyId()) share_id = key->GetKeyId();
  disk_io = files->GetDiskIO();
  drive_id = files->GetDiskIoKey();
  traffic_listener = listener;
  piece_count = entry.total_pieces;
  // No piece count gives the smallest length; such a torrent has no pieces.
  piece_length = piece_count == 0 ? 1024 : PieceLengthFromCount(static_cast<uint64_t>(entry.size), piece_count);
  pieces.Resize(piece_count);
  present_locally = entry.IsPresentLocally(true);
  Log("created");
}

void BaseTorrentFile::SetState(State new_state) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (new_state == state) return;
  Log("change state from \"%S\" to \"%S\"", StateName(state), StateName(new_state));
  state = new_state;
}

void BaseTorrentFile::SetPriority(int32_t new_priority) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (new_priority == priority) return;
  Log("change prio from %d to %d", priority, new_priority);
  priority = new_priority;
}

void BaseTorrentFile::AddRef() { ++fs_refs; }

void BaseTorrentFile::Release() {
  if (--fs_refs < 0) FatalAssert("torrent/BaseTorrent", __LINE__);
}

int32_t BaseTorrentFile::GetRefCount() const { return fs_refs; }

bool BaseTorrentFile::CheckCanDelete() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!removed) return false;
  const int32_t refs = GetRefCount();
  Log("check can delete: fs_refs = %d", refs);
  return refs == 0;
}

bool BaseTorrentFile::IsActive() const { return true; }

bool BaseTorrentFile::HasInactivityTimeout() const { return false; }

std::optional<std::span<const uint8_t>> BaseTorrentFile::GetInMemoryData() const { return std::nullopt; }

bool BaseTorrentFile::OnFileEntryFromPeer(const std::shared_ptr<VavoPeer>& /*peer*/, const VavoFileEntry& /*entry*/) {
  return false;
}

bool BaseTorrentFile::ApplyMetadata() {
  SetState(State::kLoaded);
  return true;
}

void BaseTorrentFile::SetFileEntryErrorInternal(std::shared_ptr<BaseFileEntryError> new_error) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The first error stays until the torrent is destroyed.
  if (error || !new_error) return;
  error = std::move(new_error);
  AddRef();
  PostThreadMessage(std::make_unique<TorrentErrorMessage>(this, controller, error));
}

void BaseTorrentFile::CheckInactivityTimeout() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!HasInactivityTimeout()) return;
  if (IsActive() || state == State::kNone || state == State::kSeed || error) return;
  SetFileEntryErrorInternal(std::make_shared<TimeoutTorrentError>(entry_ref));
}

int32_t BaseTorrentFile::GetErrorCode() const { return error ? error->code() : 0; }

std::string BaseTorrentFile::GetErrorName() const {
  return error ? std::string(FileEntryErrorName(error->kind())) : std::string();
}

uint64_t BaseTorrentFile::GetRequiredDiskSpace() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state == State::kSeed) return 0;
  uint64_t required = static_cast<uint64_t>(entry.size);
  const VavoFileEntry::PVInfo& previous = entry.GetPVInfo();
  if (previous.type != EntryType::kUnknown && previous.size != UINT64_MAX) required += previous.size;
  return required;
}

std::string BaseTorrentFile::GetLoadText() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<DiskIO> drives = controller ? controller->GetDiskIO() : nullptr;
  const double disk = drives ? drives->GetDriveLoad(drive_id) : 0.0;
  const double core = HasMessageThread() ? GetVavoMessageThread()->GetLoadMeter().GetLoad() : 0.0;
  const double network = GetNetworkLoadMeter().GetLoad();
  return FormatString("disk:%d%% mt:%d%% net: %d%%", Percent(disk), Percent(core), Percent(network));
}

std::string BaseTorrentFile::GetDataPath() const {
  if (!controller) return {};
  const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
  if (bridge && bridge->UsesInplaceDownloads()) return {};
  return entry.GetTempDownloadPath(controller->GetPathSeparator(), controller->GetPrefsFolderName());
}

}  // namespace zuza
