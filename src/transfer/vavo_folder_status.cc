// VavoFolder's status texts: the word the user interfaces show beside the
// folder and the one-line state of the API's folder listing.

#include <string>

#include "base/localized_text_table.h"
#include "base/strfmt.h"
#include "core/core_sequence.h"
#include "invites/slave_invite.h"
#include "platform/vavo_error.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_counters.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr int kTextSizeInFiles = 136;  // "%Lu in %d files%s"
constexpr int kTextIndexing = 65;      // " (Indexing...)"

}  // namespace

std::string VavoFolder::GetStatusText() const {
  std::string text = BaseTransfer::GetStatusText();
  if (!text.empty()) return text;
  const TransferCounters& counters = GetCounters();
  if (counters.connected_peers == 0) return "no peers";
  const FolderSizeStats& size = GetSizeStats();
  if (counters.download_remaining == 0 && counters.download_missing == 0 &&
      size.SelectedSizeOnPeer().GetSize() == size.PayloadSizeOnDisk().GetSize())
    return "synced";
  return "syncing";
}

TransferStatusCode VavoFolder::GetTransferStatus() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (joining_invite_) return TransferStatusCode::kJoining;
  return BaseTransfer::GetTransferStatus();
}

std::string VavoFolder::GetStatusMessage() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const VAVO_ERROR error = GetFolderState()->GetLastErrorCode();
  if (error != VAVO_ERROR::SE_NO_ERROR) return GetVavoErrorText(error);
  if (joining_invite_) {
    switch (joining_invite_->GetState()) {
      case SlaveInvite::kPending:
        return "Pending receipt of master secret";
      case SlaveInvite::kRejected:
        return "Access to folder rejected";
      case SlaveInvite::kExpired:
        return "Access request expired";
      default:
        return "Waiting for connection";
    }
  }
  const FolderSizeCounter& current = GetSizeStats().PayloadSizeOnDisk();
  const FolderSizeCounter& accumulated = GetAccumulatedSizeStats().PayloadSizeOnDisk();
  const uint64_t bytes = current.GetSize() + accumulated.GetSize();
  const uint32_t files = current.GetFiles() + accumulated.GetFiles();
  // Live indexing jobs are the controller's indexing in progress.
  const bool indexing = GetFilesController() && GetFilesController()->indexing_jobs > 0;
  return FormatString(LocalizedTextTable::Get(kTextSizeInFiles), bytes, static_cast<int>(files),
                      indexing ? LocalizedTextTable::Get(kTextIndexing) : "");
}

}  // namespace zuza
