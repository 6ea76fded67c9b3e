#include "history/vavo_log_controller.h"

#include <cstdarg>
#include <utility>

#include "base/localized_text_table.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "files/safe_save.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/typed_val.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 2;

// Localisation strings.
constexpr int kTextAddedFile = 19;
constexpr int kTextRemotePeerCapitalised = 33;
constexpr int kTextCantSync = 35;
constexpr int kTextFailedToDownload = 37;
constexpr int kTextFinishedSyncingFile = 44;
constexpr int kTextFinishedWithPeer = 45;
constexpr int kTextNameConflictResolved = 55;
constexpr int kTextIllegalCharacters = 56;
constexpr int kTextInvalidModificationTime = 60;
constexpr int kTextNameTruncated = 61;
constexpr int kTextLowDiskSpace = 63;
constexpr int kTextSizeLimit = 64;
constexpr int kTextCantIdentify = 88;
constexpr int kTextCantFind = 92;
constexpr int kTextNoAccess = 95;
constexpr int kTextPermissionsNotApplied = 100;
constexpr int kTextRemotePeer = 102;
constexpr int kTextRemovedFile = 103;
constexpr int kTextPeerAddedFile = 115;
constexpr int kTextPeerRemovedFile = 121;
constexpr int kTextPeerUpdatedFile = 122;
constexpr int kTextUpdatedFile = 129;

// The problem flags of an entry, in the order their events are recorded.
struct ProblemText {
  uint8_t flag;
  int text;
};
constexpr ProblemText kProblemTexts[] = {
    {0x04, 58},  // "%s in '%s' is not synced: %s", with string 100
    {0x01, 57}, {0x02, 62}, {0x08, 51}, {0x10, 52}, {0x20, 59}, {0x40, 53},
};

// Names longer than this are shown shortened in the truncation event.
constexpr size_t kShownNameBytes = 20;

std::string Text(int id) {
  return LocalizedTextTable::Get(id);
}

std::shared_ptr<const VavoLogFolderRef> FolderRef(const LoggedFolders::Folder& folder) {
  return std::make_shared<const VavoLogFolderRef>(VavoLogFolderRef{folder.id, folder.display_name});
}

// The file path's owner of the last change.
const PeerID& LastChangePeer(const VavoFileEntry& file) {
  return file.owner;
}

struct LoadTarget {
  VavoLogController* controller;
  std::deque<VavoLogEvent>* loaded;
};

}  // namespace

VavoLogController::VavoLogController(std::shared_ptr<TransferSettings> settings, const LoggedFolders& folders)
    : settings_(std::move(settings)), folders_(folders) {}

std::optional<LoggedFolders::Folder> VavoLogController::Describe(const BaseTransfer* transfer) const {
  if (!transfer) return std::nullopt;
  return folders_.Describe(*transfer);
}

std::optional<LoggedFolders::Folder> VavoLogController::Shown(const BaseTransfer* transfer) const {
  std::optional<LoggedFolders::Folder> folder = Describe(transfer);
  if (!folder || folder->hidden) return std::nullopt;
  return folder;
}

VavoLogController::~VavoLogController() = default;

void VavoLogController::Start() {
  RegisterCoreListener(CoreListenerEntry(this, "VavoLogController"));
  settings_->AddListener(this);
  Reload();
  std::lock_guard lock(mutex_);
  loaded_ = true;
}

void VavoLogController::Stop() {
  Save();
  UnregisterCoreListener(this);
  settings_->RemoveListener(this);
}

void VavoLogController::OnSettingChanged(size_t id, const TransferSettings::BaseVal* value,
                                         const TransferSettings::BaseVal* /*previous*/) {
  if (id != kHistoryMaxEvents) return;
  const auto* limit = dynamic_cast<const TransferSettings::TypedVal<int32_t>*>(value);
  if (!limit) return;
  std::lock_guard lock(mutex_);
  limit_ = limit->Get();
  limit_known_ = true;
}

void VavoLogController::ForEachEvent(void* context, Visitor visitor) {
  std::lock_guard lock(mutex_);
  for (auto event = events_.rbegin(); event != events_.rend(); ++event) {
    if (!visitor(context, *event)) return;
  }
}

void VavoLogController::ForEachEventOldestFirst(void* context, Visitor visitor) {
  std::lock_guard lock(mutex_);
  for (const VavoLogEvent& event : events_) {
    if (!visitor(context, event)) return;
  }
}

void VavoLogController::ForEachEventInWindow(const Window& window,
                                             const std::function<void(const VavoLogEvent&)>& take) {
  struct Walk {
    const Window& window;
    const std::function<void(const VavoLogEvent&)>& take;
    int64_t count = 0;
  } walk{window, take};
  const Visitor visit = [](void* context, const VavoLogEvent& event) {
    Walk& walk = *static_cast<Walk*>(context);
    if (walk.window.start > 0 && event.timestamp < walk.window.start) return true;
    if (walk.window.start_id > 0 && event.id < static_cast<uint64_t>(walk.window.start_id)) return true;
    walk.take(event);
    ++walk.count;
    return walk.window.length == 0 || (walk.window.length > 0 && walk.count < walk.window.length);
  };
  if (window.oldest_first) {
    ForEachEventOldestFirst(&walk, visit);
  } else {
    ForEachEvent(&walk, visit);
  }
}

std::unique_lock<std::recursive_mutex> VavoLogController::LockEvents() {
  return std::unique_lock(mutex_);
}

bool VavoLogController::ParseFile(const uint8_t* data, size_t length, void* context) {
  BencEntity root;
  if (!ParseBencoded(data, &root, data + length) || !root.IsDict()) return false;
  auto* target = static_cast<LoadTarget*>(context);
  std::lock_guard lock(target->controller->mutex_);
  ResetHistoryEventIds();
  if (const BencodedList* events = root.AsDict()->GetListConst("events")) {
    for (size_t i = 0; i < events->Size(); ++i) {
      const BencodedDict* dict = events->At(i)->AsDict();
      if (!dict) continue;
      VavoLogEvent event = VavoLogEvent::FromDict(*dict);
      event.id = ClaimHistoryEventId(event.id);
      target->loaded->push_back(std::move(event));
    }
  }
  return true;
}

void VavoLogController::Reload() {
  std::lock_guard lock(mutex_);
  std::deque<VavoLogEvent> loaded;
  LoadTarget target{this, &loaded};
  const std::optional<std::string> path = GetStorageFilePath(kFileName);
  if (!path) return;
  if (LoadFileWithFallback(path->c_str(), &VavoLogController::ParseFile, &target) != kLoadOk) return;
  // The events held so far follow the loaded ones, renumbered.
  std::deque<VavoLogEvent> held = std::exchange(events_, std::move(loaded));
  for (VavoLogEvent& event : held) {
    event.id = TakeNextHistoryEventId();
    events_.push_back(std::move(event));
  }
  Trim();
  LogMaskedStrict(kLogCategory, "loaded history: %u events", static_cast<uint32_t>(events_.size()));
}

void VavoLogController::Save() {
  std::lock_guard lock(mutex_);
  const std::optional<std::string> path = GetStorageFilePath(kFileName);
  if (!loaded_ || !path) return;
  VavoSerializer out;
  out.AppendRaw("d").AppendString("events").AppendRaw("l");
  for (const VavoLogEvent& event : events_) {
    BencodedDict dict;
    event.ToDict(dict, false);
    out.AppendEntity(BencView(dict));
  }
  out.AppendRaw("e").AppendRaw("e");
  out.SaveToFile(path->c_str());
  LogMaskedStrict(kLogCategory, "saved history: %u events", static_cast<uint32_t>(events_.size()));
}

void VavoLogController::Clear() {
  std::deque<VavoLogEvent> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(events_);
  }
}

void VavoLogController::SetPeerName(const PeerID& id, const std::string& name) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::lock_guard lock(mutex_);
  peer_names_[id.bytes()] = name;
}

std::string VavoLogController::GetPeerName(const PeerID& id, bool capitalised) {
  {
    std::lock_guard lock(mutex_);
    auto found = peer_names_.find(id.bytes());
    if (found != peer_names_.end()) return found->second;
  }
  return Text(capitalised ? kTextRemotePeerCapitalised : kTextRemotePeer);
}

void VavoLogController::Record(std::string msg, int32_t type, std::shared_ptr<const VavoLogFolderRef> folder,
                               std::shared_ptr<const VavoLogPeerRef> peer) {
  std::lock_guard lock(mutex_);
  Append(std::move(msg), type, std::move(folder), std::move(peer));
  Trim();
}

void VavoLogController::Append(std::string msg, int32_t type, std::shared_ptr<const VavoLogFolderRef> folder,
                               std::shared_ptr<const VavoLogPeerRef> peer) {
  VavoLogEvent event;
  event.msg = std::move(msg);
  event.id = TakeNextHistoryEventId();
  event.type = type;
  event.timestamp = CachedWallClockSeconds.load(std::memory_order_relaxed);
  event.folder = std::move(folder);
  event.peer = std::move(peer);
  events_.push_back(std::move(event));
}

void VavoLogController::Trim() {
  // Until the setting arrives the limit is unknown: events recorded before
  // Start wait for it instead of being dropped at once.
  if (!limit_known_) return;
  const uint64_t limit = static_cast<uint64_t>(limit_);
  while (events_.size() > limit) events_.pop_front();
}

size_t VavoLogController::GetEventCount() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

int64_t VavoLogController::GetLimit() {
  std::lock_guard lock(mutex_);
  return limit_;
}

void VavoLogController::AddFolderMessage(BaseTransfer* transfer, const char* format, ...) {
  ZUZA_DCHECK_CORE_LOCKED();
  va_list args;
  va_start(args, format);
  std::string msg = VFormatString(format, args);
  va_end(args);
  const std::optional<LoggedFolders::Folder> folder = Describe(transfer);
  Record(std::move(msg), HIST_STATUS_INFO, folder ? FolderRef(*folder) : nullptr, nullptr);
}

void VavoLogController::OnVavoFinishedWithPeer(const PeerID& peer, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  Record(FormatString(Text(kTextFinishedWithPeer).c_str(), GetPeerName(peer, true).c_str()), HIST_STATUS_INFO,
         FolderRef(*folder), nullptr);
}

void VavoLogController::OnFileDownloadFailed(BaseTransfer* transfer, const std::string& path,
                                             const std::string& description) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!Shown(transfer)) return;
  AddFolderMessage(transfer, Text(kTextFailedToDownload).c_str(), path.c_str(), description.c_str());
}

void VavoLogController::RecordRemoteChange(int text_id, const VavoFileEntry& file,
                                           const LoggedFolders::Folder& folder, const PeerID& peer) {
  const std::string changed_by = GetPeerName(LastChangePeer(file), true);
  const std::string path = file.GetPath();
  Record(FormatString(Text(text_id).c_str(), changed_by.c_str(), path.c_str()), HIST_STATUS_FILE,
         FolderRef(folder),
         std::make_shared<const VavoLogPeerRef>(VavoLogPeerRef{peer, GetPeerName(peer, true)}));
}

void VavoLogController::RecordLocalChange(int text_id, const VavoFileEntry& file,
                                          const LoggedFolders::Folder& folder) {
  Record(FormatString(Text(text_id).c_str(), file.GetPath().c_str()), HIST_STATUS_FILE, FolderRef(folder), nullptr);
}

void VavoLogController::OnRemoteFileUpdated(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Describe(transfer);
  if (!folder || folder->transfer_job) return;
  RecordRemoteChange(kTextPeerUpdatedFile, file, *folder, peer);
}

void VavoLogController::OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Describe(transfer);
  if (!folder || folder->transfer_job) return;
  RecordRemoteChange(kTextPeerRemovedFile, file, *folder, peer);
}

void VavoLogController::OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder || folder->transfer_job) return;
  RecordRemoteChange(kTextPeerAddedFile, file, *folder, peer);
}

void VavoLogController::OnTransferError(BaseTransfer* transfer, int32_t error_code) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  const std::string& name = folder->display_name;
  std::string msg;
  switch (static_cast<VAVO_ERROR>(error_code)) {
    case VAVO_ERROR::SE_FS_NO_PERMISSIONS:
      msg = FormatString(Text(kTextNoAccess).c_str(), name.c_str());
      break;
    case VAVO_ERROR::SE_FS_NO_FOLDER:
      msg = FormatString(Text(kTextCantFind).c_str(), name.c_str());
      break;
    case VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER:
      msg = FormatString(Text(kTextCantIdentify).c_str(), name.c_str());
      break;
    default:
      msg = FormatString("%s. %s", FormatString(Text(kTextCantSync).c_str(), name.c_str()).c_str(),
                         GetVavoErrorText(static_cast<VAVO_ERROR>(error_code)).c_str());
      break;
  }
  if (msg.empty()) return;
  Record(std::move(msg), HIST_STATUS_ERROR, FolderRef(*folder), nullptr);
}

void VavoLogController::OnFolderLowDiskSpace(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  Record(FormatString(Text(kTextLowDiskSpace).c_str(), folder->path.c_str()), HIST_STATUS_WARNING,
         FolderRef(*folder), nullptr);
}

void VavoLogController::OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool success) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!success) return;
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  const std::string path = file.GetPath();
  const std::string added_by = GetPeerName(LastChangePeer(file), false);
  Record(FormatString(Text(kTextFinishedSyncingFile).c_str(), path.c_str(), added_by.c_str()),
         HIST_STATUS_FILE, FolderRef(*folder), nullptr);
}

void VavoLogController::OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  RecordLocalChange(kTextAddedFile, file, *folder);
}

void VavoLogController::OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder || folder->transfer_job) return;
  RecordLocalChange(kTextRemovedFile, file, *folder);
}

void VavoLogController::OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  RecordLocalChange(kTextUpdatedFile, file, *folder);
}

void VavoLogController::OnFileProblemsChanged(BaseTransfer* transfer, const VavoFileEntry& file,
                                              uint8_t /*previous_flags*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (file.fs_error_type == 0) return;
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  const std::string name = file.GetName();
  const std::string permissions = Text(kTextPermissionsNotApplied);
  std::lock_guard lock(mutex_);
  for (const ProblemText& problem : kProblemTexts) {
    if (!(file.fs_error_type & problem.flag)) continue;
    Append(FormatString(Text(problem.text).c_str(), name.c_str(), folder->display_name.c_str(),
                        permissions.c_str()),
           HIST_STATUS_WARNING, FolderRef(*folder), nullptr);
  }
  // Once, after the last of them.
  Trim();
}

void VavoLogController::OnFileNameAdjusted(const VavoFileEntry& file, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> shown = Shown(transfer);
  if (!shown) return;
  const std::string name = file.GetName();
  const std::string disk_name = file.GetDiskName();
  const std::string& folder = shown->display_name;
  std::string msg;
  if (disk_name.size() < name.size()) {
    const std::string shown = name.size() > kShownNameBytes ? name.substr(0, kShownNameBytes) + "..." : name;
    msg = FormatString(Text(kTextNameTruncated).c_str(), shown.c_str(), folder.c_str());
  } else if (disk_name.size() == name.size()) {
    msg = FormatString(Text(kTextIllegalCharacters).c_str(), name.c_str(), folder.c_str());
  } else {
    msg = FormatString(Text(kTextNameConflictResolved).c_str(), name.c_str(), disk_name.c_str(), folder.c_str());
  }
  Record(std::move(msg), HIST_STATUS_WARNING, FolderRef(*shown), nullptr);
}

void VavoLogController::OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  const std::string name = file.GetName();
  Record(FormatString(Text(kTextSizeLimit).c_str(), name.c_str(), folder->display_name.c_str()),
         HIST_STATUS_WARNING, FolderRef(*folder), nullptr);
}

void VavoLogController::OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (file.type != EntryType::kFile) return;
  const std::optional<LoggedFolders::Folder> folder = Shown(transfer);
  if (!folder) return;
  const std::string name = file.GetName();
  Record(FormatString(Text(kTextInvalidModificationTime).c_str(), name.c_str(), folder->path.c_str()),
         HIST_STATUS_ERROR, FolderRef(*folder), nullptr);
}

}  // namespace zuza
