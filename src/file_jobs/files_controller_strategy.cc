// The behaviour every strategy shares: the folder archive, named streams
// found unchanged, the switch out of a selective mode, the removal of a
// subtree from this device, and the trivial answers.

#include "file_jobs/files_controller_strategy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/file_location.h"
#include "file_jobs/indexed_local_item.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/remove_path_job.h"
#include "identity/folder_key.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

bool ArchivesByDefault(SettingsView settings) {
  return settings->use_synctrash_folder.load(std::memory_order_relaxed) != 0;
}

}  // namespace

FilesControllerStrategy::FilesControllerStrategy(FilesControllerAccess& controller)
    : controller_(&controller), folder_key_(controller.GetFolderKey()) {}

FilesControllerStrategy::~FilesControllerStrategy() = default;

const StringSerializable* FilesControllerStrategy::LogKey() const {
  return folder_key_.get();
}

std::vector<VavoFileEntry*> FilesControllerStrategy::Subtree(VavoFileEntry* entry) {
  if (!entry->node) return {entry};
  std::vector<VavoFileEntry*> entries;
  for (VavoNode::_d_iterator it(entry->node); !it.AtEnd(); ++it) {
    if (VavoFileEntry* item = it.Get()->GetData()) entries.push_back(item);
  }
  return entries;
}

void FilesControllerStrategy::ForEachRemovedChildFirst(VavoFileEntry* entry,
                                                       const std::function<void(VavoFileEntry*)>& visit) {
  const std::vector<VavoFileEntry*> subtree = Subtree(entry);
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    controller_->ClearEntryErrorFlags(*it, FilesControllerAccess::kAllEntryErrorFlags);
    visit(*it);
  }
}

void FilesControllerStrategy::InitArchive() {
  // The share-files controller's files are not its own to archive.
  MakeArchive(!controller_->IsVirtual() && ArchivesByDefault(controller_->GetRunContext()->main_settings()));
}

void FilesControllerStrategy::InitArchiveFromDict(const BencodedDict& saved) {
  MakeArchive(
      saved.GetIntFlag("delete_to_trash", ArchivesByDefault(controller_->GetRunContext()->main_settings())));
}

void FilesControllerStrategy::MakeArchive(bool enabled) {
  controller_->SetArchive(nullptr);
  auto archive = std::make_unique<VavoTrashFolder>(controller_->GetRootPath(), enabled);
  archive->Initialize(controller_->GetPrefsFolderPath(), controller_->settings());
  controller_->SetArchive(std::move(archive));
}

int32_t FilesControllerStrategy::GetMode() const {
  if (IsReadOnly()) return IsSelective() ? 3 : 1;
  return IsSelective() ? 2 : 0;
}

bool FilesControllerStrategy::SelectForDownload(VavoFileEntry* /*entry*/) {
  LOG_ASSERT(!controller_->IsSelectiveVavo());
  return false;
}

void FilesControllerStrategy::Deselect(VavoFileEntry* entry, bool remove_from_all) {
  if (!entry) return;
  controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new RemovePathJob(entry, remove_from_all)));
}

VavoFileEntry* FilesControllerStrategy::ApplyLocalStream(IndexedLocalItem& item) {
  // By the names of the tree, not those on disk.
  VavoFileEntry* stream = controller_->FindEntryByComponents(item.path_vector);
  if (!stream) return ApplyLocalEntry(item);
  // What the stream held when last recorded, else what its version says;
  // the item's record is what was found on disk.
  const VavoFileEntry::PVInfo recorded = VavoFileEntry::PVInfo::Build(*stream, *folder_key_, false);
  const VavoFileEntry::PVInfo found = VavoFileEntry::PVInfo::Build(item.local_entry, *folder_key_, true);
  const PVTolerances tolerances = controller_->GetDiskTolerances();
  if (recorded.Equals(found, tolerances.seconds, tolerances.mtime_mode, tolerances.ctime_mode)) {
    stream->SetFlag(VavoFileEntry::kForceUpdate, false);
    return stream;
  }
  LogLine("FC[%O]: existing stream %O, was updated, %O != %O", LogKey(), stream->GetPathFmt().get(),
          static_cast<const StringSerializable*>(&recorded), static_cast<const StringSerializable*>(&found));
  return ApplyLocalEntry(item);
}

void FilesControllerStrategy::OnCreated() {
  controller_->GetIgnoreList().SetPlaceholders(true);
}

void FilesControllerStrategy::OnSelectiveVavoModeChanged() {
  controller_->GetIgnoreList().SetPlaceholders(true);
  const bool selective = controller_->IsSelectiveVavo();
  for (VavoNode::_d_iterator it(controller_->GetTree().GetRoot()); !it.AtEnd(); ++it) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry) continue;
    if (entry->IsPresentLocally(true) && (selective || entry->IsSelectedForDownload())) continue;
    controller_->ForgetFileId(entry);
    // Selecting clears a pending disk operation: the mark comes after.
    entry->SetSelectedForDownload(!selective);
    entry->SetFlag(VavoFileEntry::kChanged, true);
    entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
    controller_->MarkChangedAndSave();
    // Its job will not wait for file data.
    controller_->QueueFileEntryJob(entry);
  }
}

void FilesControllerStrategy::OnPeriodicScanStarted(bool /*initial*/) {}

void FilesControllerStrategy::OnPeriodicScanFinished(bool /*initial*/) {}

void FilesControllerStrategy::RemoveEntry(VavoFileEntry* entry, bool propagate) {
  LOG_ASSERT(!propagate);
  for (VavoFileEntry* item : Subtree(entry)) {
    controller_->ClearEntryErrorFlags(item, FilesControllerAccess::kAllEntryErrorFlags);
    controller_->ForgetFileId(item);
    item->SetPlaceholder(false);
    item->SetSelectedForDownload(false);
    if (item->HasContent()) RemoveEntryTorrentAndRepair(*controller_, item, "FilesControllerStrategy::RemoveEntry");
  }
  entry->SetFlag(VavoFileEntry::kChanged, true);
  entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  controller_->MarkChangedAndSave();
  controller_->QueueFileEntryJob(entry);
}

std::vector<VavoFileEntry*>& FilesControllerStrategy::CollectInvalidatedEntries(std::vector<VavoFileEntry*>& entries,
                                                                                uint32_t /*count*/) {
  return entries;
}

uint32_t FilesControllerStrategy::RecreateInvalidatedEntries(VavoNode* /*node*/) {
  return 0;
}

void FilesControllerStrategy::StopDownloadingFile(VavoFileEntry* /*entry*/) {}

void FilesControllerStrategy::UpdateRemoteEntrySelection(VavoFileEntry* /*previous*/, VavoFileEntry* /*incoming*/) {}

VavoFileEntry* FilesControllerStrategy::FindEntryForFile(const std::string& absolute_path) {
  return controller_->GetEntryByPath(controller_->GetRelativePath(absolute_path));
}

bool FilesControllerStrategy::CanHandleRename(const VavoFileInfo& /*source*/, const VavoFileInfo& /*destination*/,
                                              VavoFileEntry* /*source_entry*/,
                                              VavoFileEntry* /*destination_entry*/) {
  return true;
}

bool FilesControllerStrategy::PrepareLocalFileReplacement(VavoFileEntry* /*entry*/) {
  return true;
}

bool FilesControllerStrategy::CreatesUnselectedEntries() const {
  return true;
}

bool FilesControllerStrategy::UsesPlaceholders() const {
  return false;
}

void FilesControllerStrategy::OnCleanupFolder() {}

bool FilesControllerStrategy::CanChangeOverwriteMode() const {
  return true;
}

bool FilesControllerStrategy::IsParentKnown(const FileLocation& location) {
  return location.parentEntry != nullptr || location.pathVector.tokens.size() == 1;
}

VavoFileEntry* FilesControllerStrategy::FindParentEntry(const FileLocation& location) {
  return location.parentEntry;
}

}  // namespace zuza
