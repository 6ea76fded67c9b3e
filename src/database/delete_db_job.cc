#include "database/delete_db_job.h"

#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"

namespace zuza {

bool DeleteDBJob::Run() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) DeleteFile((path_ + suffix).c_str());
  return true;
}

void ScheduleDbDeletion(const std::string& path, const std::shared_ptr<RunContext>& context) {
  Worker::JobPtr job(new DeleteDBJob(path));
  const std::shared_ptr<DiskIO> disk_io = context ? context->disk_io() : nullptr;
  const uint32_t core_queue = disk_io ? disk_io->GetCoreQueueId() : Worker::Job::kUnsetCompletionQueue;
  if (core_queue == Worker::Job::kUnsetCompletionQueue) {
    job->Run();
    job->Complete();
    return;
  }
  job->SetCompletionQueue(core_queue);
  disk_io->AddJob(job, disk_io->GetDriveIdForPath(path, 1), true);
}

}  // namespace zuza
