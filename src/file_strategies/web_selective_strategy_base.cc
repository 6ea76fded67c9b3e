#include "file_strategies/web_selective_strategy_base.h"

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "files/path_vector.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/remove_path_job.h"
#include "file_jobs/select_for_download_message.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

bool WebSelectiveStrategyBase::QueueSelectForDownload(VavoFileEntry* entry) {
  if (!entry) return false;
  // The message does the work once the jobs queued before it on the path
  // are done.
  files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new SelectForDownloadMessage(entry)));
  return true;
}

void WebSelectiveStrategyBase::QueueRemoveVavoFile(VavoFileEntry* entry, bool from_all) {
  // The job deletes the path, then calls the strategy's RemoveEntry.
  files_controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new RemovePathJob(entry, from_all)));
}

void WebSelectiveStrategyBase::UpdateRemoteEntrySelection(VavoFileEntry* previous, VavoFileEntry* incoming) {
  const bool incoming_created = incoming->state == EntryState::kCreated;
  const PathVector path = incoming->GetPathVector();
  // The folder root has no entry: what arrives directly below it is never
  // selected by a parent.
  const VavoFileEntry* parent =
      path.tokens.size() > 1 ? files_controller_->FindEntryByComponents(path.GetParent()) : nullptr;
  if (parent && incoming_created && parent->IsCreated(true)) {
    if (parent->IsSelectChildrenInherited()) {
      LogLine("FC[%O]: Mark remote entry %O as selected for dl - parent has select_children_for_dl flag",
              files_controller_->GetLogKey(), incoming->GetPathFmt().get());
      incoming->SetSelectedForDownload(true);
      return;
    }
    if (incoming->type == EntryType::kStream && parent->IsSelectedForDownload()) {
      LogLine("FC[%O]: Mark remote entry %O as selected for dl - it's a stream and parent is selected for dl",
              files_controller_->GetLogKey(), incoming->GetPathFmt().get());
      incoming->SetSelectedForDownload(true);
      return;
    }
  }
  if (!previous || (incoming_created && previous->state != EntryState::kCreated)) {
    incoming->SetSelectedForDownload(false);
  } else if (incoming_created) {
    // A stream's selection is its file's.
    incoming->SetSelectedForDownload(previous->IsSelectedForDownload());
  }
}

void WebSelectiveStrategyBase::OnSelectiveVavoModeChanged() {
  for (VavoNode::_d_iterator it(files_controller_->GetTree().GetRoot()); !it.AtEnd(); ++it) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || entry->state != EntryState::kCreated) continue;
    if (entry->IsPresentLocally(true)) {
      entry->SetSelectedForDownload(true);
    } else {
      entry->SetSelectedForDownload(false);
      // Its download stops; the job discards what the download left.
      RemoveEntryTorrent(*files_controller_, entry, "WebSelectiveStrategyBase::OnSelectiveVavoModeChanged");
      entry->SetFlag(VavoFileEntry::kChanged, true);
      entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
      files_controller_->QueueFileEntryJob(entry, /*discard_temp_files=*/true);
    }
    files_controller_->MarkChangedAndSave();
  }
}

}  // namespace zuza
