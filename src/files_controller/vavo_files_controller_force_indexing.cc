// Lazy and forced indexing. With lazy indexing a file found on disk may stay
// without its hash until it is needed; forced indexing marks such files
// force_update and has them checked on disk, which hashes them. A large
// folder is handled in slices, each a ForceFullIndexingMessage queued behind
// the work already queued, so the core thread never walks the whole tree at
// once.

#include <cstdint>
#include <memory>

#include "base/log.h"
#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files_controller/force_full_indexing_message.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

void VavoFilesController::SetLazyIndexing(bool on) {
  if (IsLazyIndexing() == on) return;
  settings()->SetByIndex(kLazyIndexing, on);
  LogLine("FC[%O]: switch lazy indexing to %d, will index all skipped local files", GetLogKey(), on ? 1 : 0);
  if (!on) IndexSkippedFiles();
}

void VavoFilesController::IndexSkippedFiles() {
  if (!folder_key_ || !folder_key_->IsReadWrite()) return;
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || entry->type != EntryType::kFile || !entry->file_hash.IsEmpty() || !entry->IsPresentLocally(true))
      continue;
    entry->SetFlag(VavoFileEntry::kForceUpdate, true);
    CheckEntryOnDisk(entry);
  }
}

void VavoFilesController::ForceIndexFile(VavoFileEntry* entry, ForceIndexCounter& counter) {
  if (!entry || entry->type != EntryType::kFile || !entry->file_hash.IsEmpty()) return;
  if (counter.skip_marked && entry->HasFlag(VavoFileEntry::kForceUpdate)) return;
  if (!folder_key_ || !folder_key_->IsReadWrite()) return;
  if (!entry->IsPresentLocally(true)) {
    LogLine("FC[%O]: won't forcibly index file %O - doesn't exists locally", GetLogKey(), entry->GetPathFmt().get());
    return;
  }
  // A loaded torrent hashes what it writes: the file is left to it.
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  if (torrents && torrents->HasTorrent(entry)) {
    LogLine("FC[%O]: won't forcibly index file %O - it has active torrent that will perform indexing", GetLogKey(),
            entry->GetPathFmt().get());
    return;
  }
  LogLine("FC[%O]: will forcibly index file %O", GetLogKey(), entry->GetPathFmt().get());
  entry->SetFlag(VavoFileEntry::kForceUpdate, true);
  // The queued slice finds the mark.
  if (force_indexing_pending_ > 0) {
    ++counter.count;
    return;
  }
  const uint64_t entries = entry_tree_->GetNodeCount() - 1;
  if (counter.count > kForceIndexSliceEntries && counter.count > entries * 5 / 100) {
    QueueOptions options;
    options.defer = true;
    QueueJobNormal(EntryJobPtr(new ForceFullIndexingMessage(*this)), options);
    ++force_indexing_pending_;
    counter.stop = true;
  } else {
    RecheckEntry(entry);
  }
  ++counter.count;
}

void VavoFilesController::CheckEntryOnDisk(VavoFileEntry* entry) {
  if (!entry) return;
  // A stream is read with the file that holds it.
  if (entry->type == EntryType::kStream) {
    const VavoNode* node = entry->node;
    const VavoNode* parent = node ? node->GetParent() : nullptr;
    entry = parent ? parent->GetData() : nullptr;
    if (!entry) return;
  }
  CheckPathOnDisk(entry->GetPathOnDisk(), 0);
}

void VavoFilesController::RecheckEntry(VavoFileEntry* entry) {
  CheckEntryOnDisk(entry);
}

}  // namespace zuza
