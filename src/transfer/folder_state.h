#pragma once
// FolderState: a folder transfer's run flags (stopped, pause reasons, the
// manager's upload and download holds) and its errors and warnings, one
// queue of BaseTransferError entries, oldest first. An entry's position in
// the queue is its "id" in the user interfaces' listings, valid until the next
// removal. Every change to the queue is logged (category 0x8000) and, for
// active entries, announced on the transfer's own listener list; inactive
// (delayed) entries are announced when Revalidate activates them.
//
// Ownership: the transfer makes its state and holds it by std::shared_ptr
// (the folder's error reporters hold it weakly as their ErrorHandler); the
// state keeps a plain back pointer to its owner, which outlives it.
//
// Threads: core message thread under the core lock only; no locks of its
// own. Listeners are called synchronously from inside the operation that
// announces.
//
// The warning upkeep and the user interfaces' listing and ignore actions are
// member functions too, in folder_warning_upkeep.cc and folder_state_ui.cc.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "core/core_sequence.h"
#include "platform/vavo_error.h"
#include "transfer_errors/error_handler.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

class BaseTransfer;
class BaseTransferError;
class BencodedDict;
class BencodedList;
class NoSourceCollector;
class VavoCoreListener;
class VavoFileEntry;
class VavoPeer;
class VavoSerializer;
enum class WarningType : uint32_t;
struct InvalidationEvent;

class FolderState : public ErrorHandler {
 public:
  // Why the folder is paused; a set of these bits.
  enum PauseReason : uint32_t {
    kPausedGlobal = 1,  // the whole program is paused
    kPausedByUser = 2,  // the only reason that is saved
    kPausedByTag = 4,   // the folder's "pause_if" condition holds
  };
  // IsPausedBy(kAnyPauseReason): paused for any reason.
  static constexpr uint32_t kAnyPauseReason = 0xFFFFFFFFu;

  using Entries = std::deque<std::shared_ptr<BaseTransferError>>;

  // A null owner is logged as a failed assertion; such a state ignores
  // SetError and the clear operations.
  explicit FolderState(BaseTransfer* owner);
  ~FolderState() override;
  FolderState(const FolderState&) = delete;
  FolderState& operator=(const FolderState&) = delete;

  // Flags.
  // Sets (never clears) kPausedGlobal when global_pause; sets the stopped
  // flag; marks the state initialised.
  void InitState(bool global_pause, bool stopped);
  bool IsInitialized() const { return initialized_; }
  // The owner is going: nothing is announced through it any more, and
  // SetError and the clear operations are ignored.
  void ForgetOwner() ZUZA_REQUIRES(g_core_lock) { owner_ = nullptr; }
  // Saved with the state; failures to set a file's modification time are
  // not reported while it is set.
  bool IgnoresMtimeAssignErrors() const { return ignore_mtime_assign_errors_; }
  void SetIgnoreMtimeAssignErrors(bool ignore) { ignore_mtime_assign_errors_ = ignore; }
  void AddPauseReasons(uint32_t reasons);
  void RemovePauseReasons(uint32_t reasons);
  void SetStopped() { stopped_ = true; }
  void ClearStopped() { stopped_ = false; }
  void SetUploadPaused(bool paused) { upload_paused_ = paused; }
  void SetDownloadPaused(bool paused) { download_paused_ = paused; }
  // Whether any of the reasons is set.
  bool IsPausedBy(uint32_t reasons) const { return (pause_reasons_ & reasons) != 0; }
  bool IsStopped() const { return stopped_; }
  // No critical entry, not paused, not stopped, no download hold.
  bool CanDownload() const;
  // Not paused, not stopped, no upload hold, and no critical entry unless
  // the folder's disk-space error is SE_FS_NOT_ENOUGH_FREE_SPACE: a folder
  // whose disk is full keeps serving its peers.
  bool CanUpload() const;
  void SetStateDigest(const ByteVector& digest) ZUZA_REQUIRES(g_core_lock) { state_digest_ = digest; }
  const ByteVector& GetStateDigest() const ZUZA_REQUIRES(g_core_lock) { return state_digest_; }

  // ErrorHandler: drops invalid entries and duplicates (IsSame), lets an
  // existing entry absorb the new one (Merge: announced as added, not
  // stored), else adds it.
  void SetError(std::shared_ptr<BaseTransferError> error) override;
  // The oldest error of the scope with the code.
  void ClearError(ErrorScope scope, VAVO_ERROR code) override;
  void ClearErrors(ErrorScope scope) override;

  // Appends, logs, announces when active; no tests of its own.
  void Add(std::shared_ptr<BaseTransferError> entry);
  // Logs and, when active, announces the change of an entry in the queue.
  void Update(const std::shared_ptr<BaseTransferError>& entry);
  // Removes the entry at position, logs, announces when it was active;
  // returns the position that followed it. A position past the end is a
  // programming error (logged; nothing is removed).
  size_t Remove(size_t position);
  // Once a second: activates due delayed entries (dropped unannounced when
  // their Revalidate finds them gone) and, every "recheck_errors_interval"
  // seconds, revalidates the active ones.
  void Revalidate();

  // Queries.
  bool HasCriticalError() const;
  bool IsFreeOfCriticalErrors() const {
    ZUZA_DCHECK_CORE_LOCKED();
    return !HasCriticalError();
  }
  // The newest error's code, active or not; SE_NO_ERROR when none.
  VAVO_ERROR GetLastErrorCode() const;
  // The oldest error of the scope's code; SE_NO_ERROR when none.
  VAVO_ERROR GetErrorForScope(ErrorScope scope) const;
  bool HasErrorCode(VAVO_ERROR code) const;
  bool HasErrors() const;
  bool HasWarnings() const;
  bool HasWarningOfType(WarningType type) const;
  // Null when none.
  std::shared_ptr<BaseTransferError> GetLastError() const;
  // The oldest error with the scope and code; null when none.
  std::shared_ptr<BaseTransferError> FindError(ErrorScope scope, VAVO_ERROR code) const;
  // Position of the oldest warning of the type; the queue's size when none.
  size_t FindWarning(WarningType type) const;
  Entries CopyErrors() const;
  Entries CopyWarnings() const;
  const Entries& GetEntries() const { return entries_; }

  // Inside the folder's open saved dictionary: "paused", "stopped",
  // "ignore_mtime_assign_errors" and the persistent entries as "errors".
  void Serialize(VavoSerializer& out) const;
  // From the folder's saved record: the user pause (also under its older
  // name "stopped_by_user"), the stopped flag, the mtime flag and the
  // entries that rebuild.
  // Damaged values read as defaults; never clears a pause bit.
  void Load(const BencodedDict& saved);
  // The flags, and "errors" (scope and code of each error) when there is one.
  void GetStatus(BencodedDict& status) const;

  // Warning upkeep (folder_warning_upkeep.cc).
  void ReportConflict(const VavoFileEntry* entry);
  void ReportConflictFileName(const VavoFileEntry* entry, const std::string& name);
  // True when the file is newly recorded.
  bool ReportFileModified(const VavoFileEntry& entry);
  bool ReportFileLocked(const VavoFileEntry& entry);
  void UpdatePeerTimeWarning(const VavoPeer& peer);
  void UpdateFileEntryWarnings(const VavoFileEntry* entry);
  void UpdateFileFlagWarning(const VavoFileEntry& entry, WarningType type, uint8_t bit);
  void RefreshPieceErrors(const VavoFileEntry& entry);
  void BeginNoSourceRebuild(bool build);
  void AddNoSourceEntry(const VavoFileEntry& entry);
  void FinishNoSourceRebuild();
  void UpdateInvalidatedFiles(const InvalidationEvent& event);

  // The user interfaces' listing and actions (folder_state_ui.cc).
  void ListErrors(BencodedList& list);
  void ListWarnings(BencodedList& list, bool include_ignored, bool with_data);
  void GetWarningDetails(BencodedDict& dict, size_t id, bool with_data);
  void IgnoreWarning(size_t id);
  void ConsolidateIgnored(WarningType type) ZUZA_REQUIRES(g_core_lock);
  void ConsolidateAllIgnored();
  bool RequestNoSourceTree(size_t id);
  bool GetNoSourceTree(BencodedDict& reply, size_t id, bool recursive, std::string_view path, uint32_t start,
                       uint32_t count);
  bool GetInvalidatedFilesTree(BencodedDict& reply, size_t id, bool recursive, std::string_view path,
                               uint32_t start, uint32_t count);
  bool IgnoreInvalidatedFiles(size_t id, std::string_view path);

 private:
  using Notification = void (VavoCoreListener::*)(BaseTransfer*, const std::shared_ptr<BaseTransferError>&);

  // One pass over the owner's listener list; the entry is held for the pass,
  // as a listener may change the queue.
  void Announce(Notification notification, std::shared_ptr<BaseTransferError> entry)
      ZUZA_REQUIRES(g_core_lock);
  // format: "FolderState[%O]: ... %s", the folder's log key and the text.
  void LogChange(const char* format, const std::string& text) const ZUZA_REQUIRES(g_core_lock);

  int64_t last_revalidation_ ZUZA_GUARDED_BY(g_core_lock) =
      0;  // CachedNowSeconds of the last revalidating pass
  BaseTransfer* owner_ ZUZA_GUARDED_BY(g_core_lock);
  bool stopped_ = false;
  bool initialized_ = false;
  bool ignore_mtime_assign_errors_ = false;
  uint32_t pause_reasons_ = 0;
  bool upload_paused_ = false;
  bool download_paused_ = false;
  // Only between BeginNoSourceRebuild and FinishNoSourceRebuild.
  std::unique_ptr<NoSourceCollector> no_source_rebuild_ ZUZA_GUARDED_BY(g_core_lock);
  Entries entries_ ZUZA_GUARDED_BY(g_core_lock);
  ByteVector state_digest_ ZUZA_GUARDED_BY(g_core_lock);
};

}  // namespace zuza
