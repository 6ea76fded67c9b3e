// The entries' error and lock flags (fs_error_type) and the count of locked
// entries that goes with them.

#include <cstdint>

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

void VavoFilesController::UpdateEntryErrorFlags(VavoFileEntry* entry, uint8_t bits, bool set) {
  const uint8_t old_flags = entry->fs_error_type;
  // An access-list error means nothing while ACLs are not synchronised;
  // together with another error the other one still counts.
  constexpr uint8_t kAclBits = kFsErrorAcl | kFsErrorAclUnreadable;
  if (set && bits != 0 && (bits & ~kAclBits) == 0 && !IsPosixAclEnabled()) {
    LogLine("FC[%O]: Trying to set ACL error while fs acl sync is not enabled - cancelling", GetLogKey());
    LOG_ASSERT(false);
    return;
  }
  const auto new_flags = static_cast<uint8_t>(set ? old_flags | bits : old_flags & ~bits);
  if (new_flags == old_flags) return;
  entry->SetFsErrorType(new_flags);
  if (old_flags == 0) {
    ++locked_entries_;
    ScheduleRecheckLockedFiles("Add locked status for entry");
  } else if (new_flags == 0) {
    --locked_entries_;
  }
  listener_->OnEntryLockStateChanged(entry, old_flags);
}

void VavoFilesController::SetEntryErrorFromSystem(VavoFileEntry* entry, int32_t error, bool clear) {
  if (const uint8_t bits = FsErrorTypeFromErrno(error, 0); bits != 0) {
    SetEntryErrorFlags(entry, bits);
  } else if (clear) {
    ClearEntryErrorFlags(entry, kFsErrorLocked | kFsErrorAccessDenied);
  }
}

void VavoFilesController::ClearEntryLock(const VavoFileEntryRef& entry_ref) {
  if (VavoFileEntry* entry = entry_ref.Resolve())
    ClearEntryErrorFlags(entry, kFsErrorLocked | kFsErrorAccessDenied);
}

}  // namespace zuza
