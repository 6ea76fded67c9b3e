#include "file_jobs/calc_metadata_job.h"

#include "base/bytevector.h"
#include "base/log.h"
#include "database/vavo_db.h"
#include "files/vavo_file_info.h"
#include "file_jobs/file_location.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/files_controller_access.h"
#include "hashing/torrent_read_job.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

VavoFileEntry& NonNull(VavoFileEntry* entry) {
  FATAL_ASSERT(entry != nullptr);
  return *entry;
}

}  // namespace

CalcMetadataJob::CalcMetadataJob(FilesControllerAccess& controller, VavoFileEntry* target)
    : NewEntryJob(controller, FileLocation::FileLocationFromEntry(&NonNull(target), controller),
                  NonNull(target).type, ScanOptions{}, IndexingWork::kExistingEntries) {
  // Whatever the file's size: the job holds the whole folder and runs alone.
  if (controller.settings()->Get<bool>(kFsPreferSequentialIndexing)) SetLockPath(PathVector());
}

bool CalcMetadataJob::NeedsHashing(FilesControllerAccess*) {
  return true;
}

int32_t CalcMetadataJob::GetQueueClass() const {
  return 0;
}

JobState CalcMetadataJob::SetupPhase(FilesControllerAccess* controller) {
  if (!entry.Resolve()) return JobState::kSkip;
  return NewEntryJob::SetupPhase(controller);
}

JobState CalcMetadataJob::DiskPhase(FilesControllerAccess* controller) {
  FileLocation& target = location();
  // The file may have changed or gone since the metadata was loaded.
  target.LoadFileInfo(1);
  const JobState next = NewEntryJob::DiskPhase(controller);
  if (has_error()) return next == JobState::kPerform ? JobState::kComplete : next;
  // Still hashing, or the controller is shutting down.
  if (next != JobState::kPerform) return next;
  hashed_ = true;
  LogLine("FC[%O]: calculated file \"%s\" metadata", controller->GetLogKey(), target.path.c_str());
  if (VavoDb* database = db()) database->AddMeta(reader()->GetFileHash(), reader()->GetDictionary());
  return JobState::kComplete;
}

void CalcMetadataJob::Complete(FilesControllerAccess* controller) {
  VavoFileEntry* target = entry.Resolve();
  if (!target || !hashed_) return;
  const ByteVector& computed = reader()->GetFileHash();
  const ByteVector expected = target->file_hash.ToBytes();
  if (computed == expected) return;
  const FileLocation& checked = location();
  LogLine(
      "FC[%O]: calculated file \"%s\" metadata: file content differs from expected, %O != %O, reset pieces",
      controller->GetLogKey(), checked.path.c_str(), static_cast<const StringSerializable*>(&computed),
      static_cast<const StringSerializable*>(&expected));
  controller->NotifyEntryUpdated(target);
  controller->CheckPathOnDisk(checked.fileInfo->GetPath(), 0);
}

}  // namespace zuza
