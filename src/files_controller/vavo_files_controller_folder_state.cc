// The folder's state as status displays, the folder transfer and the
// transfer jobs read it: counts of files, access errors, the transfer-job
// file limit and the folder's kind.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The folder kind code of archive folders.
constexpr int32_t kArchiveFcType = 5;

}  // namespace

VavoFilesController::FileCount VavoFilesController::CountEntries(
    const std::function<bool(const VavoFileEntry&)>& counted) const {
  FileCount total;
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || entry->type != EntryType::kFile || !counted(*entry)) continue;
    ++total.count;
    total.bytes += static_cast<uint64_t>(entry->size);
  }
  return total;
}

VavoFilesController::FileCount VavoFilesController::CountLocalFiles() const {
  return CountEntries([](const VavoFileEntry& entry) { return entry.IsPresentLocally(true); });
}

VavoFilesController::FileCount VavoFilesController::CountMissingFiles() const {
  // Files the user left out (deselected, ignored) are not missing: this
  // device is not going to fetch them.
  return CountEntries([](const VavoFileEntry& entry) {
    return entry.IsCreated(true) && entry.IsWantedForDownload() && !entry.IsPresentLocally(true);
  });
}

VavoFilesController::FileCount VavoFilesController::GetArchiveStats() const {
  FileCount stats;
  if (archive_) archive_->GetStats(&stats.count, &stats.bytes);
  return stats;
}

VAVO_ERROR VavoFilesController::GetAccessError(bool skip_databases) const {
  if (!initialised_) return VAVO_ERROR::SE_NO_ERROR;
  if (!skip_databases && ((database_ && database_->GetLastResult() != 0) ||
                          (synced_files_db_ && synced_files_db_->GetLastResult() != 0)))
    return VAVO_ERROR::SE_FS_DATABASE_ERROR;
  return mutex_file_.GetState();
}

bool VavoFilesController::IsFilesLimitReached() const {
  const int32_t limit = settings()->Get<int32_t>(kTransferJobFilesLimit);
  if (limit <= 0 || continuous_file_transfer_) return false;
  // The tree counts its root among its nodes.
  uint32_t counted = entry_tree_->GetNodeCount() - 1;
  for (const std::string& name : uncounted_records_) {
    const VavoNode* node = entry_tree_->GetRoot()->FindChild(name);
    if (node && node->GetData() && node->GetData()->type == EntryType::kSymlink) --counted;
  }
  return counted >= static_cast<uint32_t>(limit);
}

void VavoFilesController::SetFilesLimitExempt(bool exempt) {
  continuous_file_transfer_ = exempt;
  iterative_file_transfer_ = !exempt && settings()->Get<int32_t>(kTransferJobFilesLimit) > 0;
}

bool VavoFilesController::IsArchiveFolder() const {
  // The owner's word counts; a kind that disagrees is a programming error.
  LOG_ASSERT((fc_type_ == kArchiveFcType) == archive_folder_);
  return archive_folder_;
}

int64_t VavoFilesController::GetLatestTime() const {
  return std::max(folder_key_->GetSignTime(), entry_tree_->GetMaxTime());
}

bool VavoFilesController::IsPieceTransferAllowed(const VavoFileEntry* entry) const {
  if (entry->type != EntryType::kFile || !fs_bridge_ || !fs_bridge_->HasStagedUploads()) return true;
  return entry->size >= fs_bridge_->MinPartSize() && entry->total_pieces > 1;
}

void VavoFilesController::NoteActivity() {
  scan_ever_started_ = true;
  scan_start_time_ = CachedNowSeconds.load(std::memory_order_relaxed);
}

}  // namespace zuza
