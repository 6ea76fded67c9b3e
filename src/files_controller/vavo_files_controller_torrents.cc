// What the folder's torrents hand back to their files controller: the end of
// a torrent with its last error, a finished file, and the metadata of a file
// they received.

#include <cstdint>
#include <memory>

#include "base/log.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

void VavoFilesController::OnTorrentUnloaded(VavoFileEntry* entry,
                                            const std::shared_ptr<BaseFileEntryError>& error,
                                            int32_t error_code) {
  listener_->OnTorrentUnloaded(entry, error);
  if (entry) SetEntryErrorFromSystem(entry, error_code, true);
}

void VavoFilesController::OnTorrentFinished(VavoFileEntry* entry, BaseTorrentFile* /*torrent*/,
                                            TorrentKind /*kind*/) {
  if (!LOG_ASSERT(entry)) return;
  LogLine("FC[%O]: torrent finished %O", GetLogKey(), entry->GetAllFmt().get());
  // The job that moves the download into place (DirectPostDownloadJob for a
  // direct torrent, FixSuffixOnFileJob for a file, FixSuffixOnStreamJob for a
  // named stream), handed the torrent, is queued normally here once those
  // jobs exist.
}

void VavoFilesController::StoreMetadata(const ByteVector& file_hash, const ByteVector& metadata) {
  if (!LOG_ASSERT(!file_hash.empty())) return;
  if (database_) database_->AddMeta(file_hash, metadata);
}

void VavoFilesController::StoreEntryMetadata(const VavoFileEntry& entry, const ByteVector& metadata) {
  StoreMetadata(entry.file_hash.ToBytes(), metadata);
}

void VavoFilesController::SavePartialMeta(const VavoFileEntry& entry, const ByteVector& blob) {
  if (database_) database_->AddPartialMeta(entry.GetPathHash(), entry.sig, blob);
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
