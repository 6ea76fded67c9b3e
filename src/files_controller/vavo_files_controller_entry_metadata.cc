// The answer to a torrent that tried to load an entry's piece metadata:
// whether it goes on, and what repairs metadata that is broken or missing.

#include <cstdint>

#include "base/bytevector.h"
#include "base/log.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/calc_metadata_job.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

namespace {

// The class of the job that drops a broken metadata row.
constexpr int32_t kDropMetadataPriority = 2;

}  // namespace

bool VavoFilesController::OnEntryMetadataLoaded(VavoFileEntry* entry, bool has_metadata, bool applied) {
  if (!entry) return false;
  const bool present = entry->IsPresentLocally(true);
  if (has_metadata) {
    if (applied) return true;
    if (present) {
      LogLine(
          "FC[%O]: LoadTorrent: failed to load torrent for file %O, looks like meta is broken, will rescan "
          "file",
          GetLogKey(), entry->GetPathFmt().get());
      QueueJobNormal(EntryJobPtr(new CalcMetadataJob(*this, entry)));
      return false;
    }
    LogLine(
        "FC[%O]: LoadTorrent: failed to load torrent for file %O, looks like meta is broken, will be "
        "redownloaded",
        GetLogKey(), entry->GetPathFmt().get());
    // The job holds the controller while it runs: this stays valid there.
    QueueJob(
        [this, hash = entry->file_hash.ToBytes()] {
          if (VavoDb* db = GetDatabase()) db->DeleteMeta(hash);
        },
        nullptr, kDropMetadataPriority);
    return true;
  }
  if (!present || (entry->file_hash.IsEmpty() && IsLazyIndexing())) return true;
  LogLine("FC[%O]: LoadTorrent: wrong number of pieces %Lu for file %O without metadata", GetLogKey(),
          static_cast<uint64_t>(entry->total_pieces), entry->GetPathFmt().get());
  QueueJobNormal(EntryJobPtr(new CalcMetadataJob(*this, entry)));
  return false;
}

}  // namespace zuza
