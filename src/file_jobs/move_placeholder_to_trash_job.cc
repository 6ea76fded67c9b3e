#include "file_jobs/move_placeholder_to_trash_job.h"

#include <string_view>
#include <utility>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "file_jobs/files_controller_access.h"
#include "files/file_names.h"

namespace zuza {

namespace {

// Whether path names an item below root through plain names only: the
// path comes from events and entry names, and nothing outside the folder
// may be archived or deleted on their word.
bool IsPlainPathBelow(std::string_view root, std::string_view path) {
  if (root.empty() || path.size() <= root.size() + 1 || path.substr(0, root.size()) != root ||
      path[root.size()] != '/')
    return false;
  std::string_view rest = path.substr(root.size() + 1);
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || IsDotOrDotDot(name)) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace

MovePlaceHolderToTrashJob::MovePlaceHolderToTrashJob(std::string path) : placeholder_path(std::move(path)) {}

JobState MovePlaceHolderToTrashJob::Setup(FilesControllerAccess*) {
  return JobState::kPerformDisk;
}

bool MovePlaceHolderToTrashJob::Perform(FilesControllerAccess* controller) {
  if (!IsPlainPathBelow(controller->GetRootPath(), placeholder_path)) {
    LogLine("FC[%O]: placeholder path \"%s\" is not inside the folder, left alone", controller->GetLogKey(),
            placeholder_path.c_str());
    return true;
  }
  if (VavoTrashFolder* archive = controller->GetArchive()) archive->MovePlaceholderToTrash(placeholder_path);
  return true;
}

void MovePlaceHolderToTrashJob::Complete(FilesControllerAccess*) {}

}  // namespace zuza
