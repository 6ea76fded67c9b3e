#include "file_jobs/base_entry_job.h"

#include <utility>

#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

BaseEntryJob::BaseEntryJob() : check_path(true) {}

BaseEntryJob::BaseEntryJob(VavoFileEntry* entry) {
  SetEntry(entry);
}

BaseEntryJob::BaseEntryJob(std::string_view path_text, char separator, VavoFileEntryRef entry_ref)
    : path(path_text, separator), entry(std::move(entry_ref)) {}

BaseEntryJob::BaseEntryJob(const FilesControllerAccess& controller, std::string_view absolute_path)
    : path(controller.GetRelativePath(std::string(absolute_path)), controller.GetPathSeparator()),
      check_path(true),
      entry(controller.GetNodeEntry(path)) {}

BaseEntryJob::BaseEntryJob(const BaseEntryJob& other)
    : FilesControllerJob(),
      path(other.path),
      lock_path(other.lock_path ? std::make_unique<PathVector>(*other.lock_path) : nullptr),
      check_path(other.check_path),
      valid(other.valid),
      entry(other.entry) {}

BaseEntryJob& BaseEntryJob::operator=(const BaseEntryJob& other) {
  if (this == &other) return *this;
  path = other.path;
  lock_path = other.lock_path ? std::make_unique<PathVector>(*other.lock_path) : nullptr;
  check_path = other.check_path;
  valid = other.valid;
  entry = other.entry;
  return *this;
}

BaseEntryJob::~BaseEntryJob() {
  if (controller) controller->UnregisterJob(this);
}

int32_t BaseEntryJob::GetQueueClass() const {
  return 2;
}

void BaseEntryJob::OnOutdated(FilesControllerAccess*) {}

bool BaseEntryJob::IsSetupLogged() const {
  return true;
}

std::string BaseEntryJob::GetDescription() const {
  return description_;
}

std::string BaseEntryJob::GetDescribedDiskPath() const {
  const VavoFileEntry* live = entry.Resolve();
  return live ? live->GetDiskPath() : std::string();
}

PathVector BaseEntryJob::GetLockPath() const {
  if (lock_path) return *lock_path;
  if (!path.tokens.empty()) return path;
  // Only a live entry is read: a stale one names no path, and the job waits
  // like one on the root until it is found outdated.
  if (const VavoFileEntry* live = entry.Resolve()) return live->GetPathVector();
  return path;
}

void BaseEntryJob::SetLockPath(const PathVector& lock) {
  lock_path = std::make_unique<PathVector>(lock);
}

void BaseEntryJob::SetEntry(VavoFileEntry* target) {
  path = target->GetPathVector();
  entry.Reset(target->node ? target : nullptr);
}

}  // namespace zuza
