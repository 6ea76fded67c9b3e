// What the folder's torrents hand back to their files controller: the end of
// a torrent with its last error, a finished file, and the metadata of a file
// they received.

#include <cstdint>
#include <memory>

#include "base/log.h"
#include "core/core_sequence.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/direct_post_download_job.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/fix_suffix_on_file_job.h"
#include "file_jobs/fix_suffix_on_stream_job.h"
#include "fs_probes/fs_bridge.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

void VavoFilesController::OnTorrentUnloaded(VavoFileEntry* entry,
                                            const std::shared_ptr<BaseFileEntryError>& error,
                                            int32_t error_code) {
  ZUZA_DCHECK_CORE_LOCKED();
  listener_->OnTorrentUnloaded(entry, error);
  if (entry) SetEntryErrorFromSystem(entry, error_code, true);
}

void VavoFilesController::OnTorrentFinished(VavoFileEntry* entry, FinishedDownload* torrent, TorrentKind kind) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(entry)) return;
  LogLine("FC[%O]: torrent finished %O", GetLogKey(), entry->GetPathFmt().get());
  std::unique_ptr<PostDownloadJob> job;
  if (kind == TorrentKind::kDirect) {
    // The file is in the torrent's memory, not in a partial-data file.
    job = std::make_unique<DirectPostDownloadJob>(*this, entry);
  } else if (entry->type == EntryType::kFile) {
    job = std::make_unique<FixSuffixOnFileJob>(*this, entry);
  } else {
    job = std::make_unique<FixSuffixOnStreamJob>(*this, entry);
  }
  job->SetTorrentFile(torrent);
  QueueEntryJob(Worker::Job::kDetectStuck, EntryJobPtr(job.release()), QueueOptions{});
}

void VavoFilesController::OnPostDownloadFinished(VavoFileEntry* entry, bool succeeded) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The path names the entry: its whole dump, once per received file, was
  // most of a big sync's log.
  LogLine("FC[%O]: Finished post-download-work for entry %O, result: %d", GetLogKey(), entry->GetPathFmt().get(),
          succeeded ? 1 : 0);
  if (!succeeded) {
    listener_->OnFileWantsDownload(entry);
    return;
  }
  const uint32_t noted = entry->type == EntryType::kFile ? entry->have_pieces : 0;
  entry->OnDownloadFinished();
  entry->UpdatePhExt();
  listener_->OnFileDownloaded(entry, true);
  entry->ResetPVInfo();
  if (!fs_bridge_ || !fs_bridge_->IsCloud()) CheckEntryOnDisk(entry);
  MarkChangedAndSave();
  if (entry->have_pieces != noted) listener_->OnEntryPiecesChanged(entry, noted);
}

void VavoFilesController::StoreMetadata(const ByteVector& file_hash, const ByteVector& metadata) {
  if (!LOG_ASSERT(!file_hash.empty())) return;
  if (database_) database_->AddMeta(file_hash, metadata);
}

void VavoFilesController::StoreEntryMetadata(const VavoFileEntry& entry, const ByteVector& metadata) {
  StoreMetadata(entry.file_hash.ToBytes(), metadata);
}

void VavoFilesController::SavePartialMeta(const VavoFileEntry& entry, const ByteVector& blob) {
  if (database_) database_->AddPartialMeta(entry.GetPathHash(), entry.GetSig(), blob);
}

}  // namespace zuza

namespace zuza {

void VavoFilesController::MarkEntryChangedOnDisk(VavoFileEntry* entry) {
  if (!entry) return;
  // A stream's data lives in its owning file: the file is what changes.
  if (entry->type == EntryType::kStream) {
    if (VavoFileEntry* owner = entry->GetParent()) entry = owner;
  }
  CheckPathOnDisk(entry->GetDiskPath(), 0);
}

}  // namespace zuza
