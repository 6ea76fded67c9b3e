#include "file_jobs/load_metadata_job.h"

#include <utility>

#include "core/core_lock.h"
#include "database/vavo_db.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

LoadMetadataJob::LoadMetadataJob(std::unique_ptr<Requester> requester, ByteVector lookup_key,
                                 ByteVector entry_ident, bool partial_meta,
                                 std::shared_ptr<ByteVector> buffer, std::function<void()> completion)
    : file(std::move(requester)),
      key(std::move(lookup_key)),
      ident(std::move(entry_ident)),
      partial(partial_meta),
      result(std::move(buffer)),
      done(std::move(completion)) {
  if (file) file->AddRef();
}

LoadMetadataJob::~LoadMetadataJob() {
  if (!file) return;
  CoreLock lock;
  file->Release();
}

JobState LoadMetadataJob::Setup(FilesControllerAccess* /*controller*/) {
  return JobState::kPerformDisk;
}

bool LoadMetadataJob::Perform(FilesControllerAccess* controller) {
  VavoDb* db = controller ? controller->GetDatabase() : nullptr;
  if (!db || !result) return true;
  *result = partial ? db->LoadPartialMeta(key, ident) : db->LoadMeta(key);
  return true;
}

void LoadMetadataJob::Complete(FilesControllerAccess* /*controller*/) {
  if (done) done();
}

}  // namespace zuza
