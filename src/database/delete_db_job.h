#pragma once
// DeleteDBJob: deletes one database file of a folder that is being removed,
// with the journal, WAL and shared-memory files SQLite may have left beside
// it (a stale WAL would be replayed into a new database of the same name).
// Failures are ignored: nothing is retried. Runs on a disk thread of the
// file's drive, or at once where there is none; its completion does nothing.

#include <memory>
#include <string>

#include "jobs/worker_job.h"

namespace zuza {

class RunContext;

class DeleteDBJob : public Worker::Job {
 public:
  explicit DeleteDBJob(std::string path) : path_(std::move(path)) {}

  bool Run() override;
  void Complete() override {}

  const std::string& GetPath() const { return path_; }

 private:
  const std::string path_;
};

// Deletes the file with a DeleteDBJob on the disk thread of its drive, or at
// once on the calling thread when there are no disk threads (context null,
// or the manager has let go of them while being destroyed).
void ScheduleDbDeletion(const std::string& path, const std::shared_ptr<RunContext>& context);

}  // namespace zuza
