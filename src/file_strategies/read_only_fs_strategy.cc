#include "file_strategies/read_only_fs_strategy.h"

#include <cstdint>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/indexed_local_item.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

VavoFileEntry* ReadOnlyFSStrategy::ApplyLocalEntry(IndexedLocalItem& item) {
  const VavoFileEntry& local = item.local_entry;
  VavoNode* node = FindKnownNode(item);
  if (!node) return nullptr;
  VavoFileEntry* entry = node->GetData();
  if (entry->GetLiveState(true) != EntryState::kCreated || entry->IsPresentLocally(true)) return nullptr;
  bool matched = false;
  const std::string& tag = entry->GetEtag();
  if (!tag.empty() && local.GetEtag() == tag) {
    LogLine("FC[%O] (R/O FS): entry %O was found in local tree and matches by etag = %s", LogKey(),
            local.GetPathFmt().get(), tag.c_str());
    matched = true;
  } else if (!entry->file_hash.IsEmpty() && local.file_hash == entry->file_hash) {
    const ByteVector hash = entry->file_hash.ToBytes();
    LogLine("FC[%O] (R/O FS): entry %O was found in local tree and matches by hash = %O", LogKey(),
            local.GetPathFmt().get(), static_cast<const StringSerializable*>(&hash));
    matched = true;
  }
  if (!matched) return nullptr;
  entry->SetFlag(VavoFileEntry::kChanged, true);
  entry->SetRMTime(local.mtime);
  entry->SetExistsOnDisk(true);
  controller_->MarkChangedAndSave();
  return nullptr;
}

bool ReadOnlyFSStrategy::SelectForDownload(VavoFileEntry* /*entry*/) {
  return false;
}

void ReadOnlyFSStrategy::SetOverwriteMode(bool /*on*/) {}

void ReadOnlyFSStrategy::OnFileRemoved(const VavoFileInfo& /*info*/, VavoFileEntry* /*entry*/) {}

void ReadOnlyFSStrategy::OnFileRenamed(const VavoFileInfo& /*source*/, const VavoFileInfo& /*destination*/,
                                       VavoFileEntry* /*source_entry*/, VavoFileEntry* /*destination_entry*/,
                                       const ScanOptions& /*context*/) {}

void ReadOnlyFSStrategy::OnStreamNotFound(VavoFileEntry* /*stream*/) {}

void ReadOnlyFSStrategy::RemoveEntry(VavoFileEntry* /*entry*/, bool /*propagate*/) {}

std::vector<VavoFileEntry*>& ReadOnlyFSStrategy::CollectInvalidatedEntries(std::vector<VavoFileEntry*>& entries,
                                                                           uint32_t /*count*/) {
  return entries;
}

uint32_t ReadOnlyFSStrategy::RecreateInvalidatedEntries(VavoNode* /*node*/) {
  return 0;
}

}  // namespace zuza
