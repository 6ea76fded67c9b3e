#include "file_strategies/archive_strategy.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/archive_trash_folder.h"
#include "base/log.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"
#include "files/file_names.h"
#include "files/file_ops.h"

namespace zuza {

namespace {

// The fc_type of an archive folder's controller.
constexpr int32_t kArchiveFcType = 5;

}  // namespace

ArchiveStrategy::ArchiveStrategy(FilesControllerAccess& controller) : ReadOnlyStrategy(controller) {
  controller.SetFcType(kArchiveFcType);
}

void ArchiveStrategy::InitArchive() {
  MakeArchive();
}

void ArchiveStrategy::InitArchiveFromDict(const BencodedDict& /*saved*/) {
  MakeArchive();
}

void ArchiveStrategy::MakeArchive() {
  controller_->SetArchive(nullptr);
  controller_->SetArchive(std::make_unique<ArchiveTrashFolder>(controller_->GetRootPath()));
}

bool ArchiveStrategy::PrepareLocalFileReplacement(VavoFileEntry* entry) {
  // The controller's names and settings are read under the core lock, and
  // no other change of the folder comes between the check and the rename.
  CoreLock lock;
  if (entry->type != EntryType::kFile) return true;
  // The file on disk is this entry's own copy: it is replaced as a version.
  if (entry->file_id.IsSet()) return true;
  // Names were checked when the entry was made; a name that could leave
  // the entry's folder names no file there.
  const std::string name = ShortenFileName(entry->GetName());
  if (name.empty() || !IsValidFileName(name)) return true;
  const std::string directory = GetParentPath(entry->GetDiskPath());
  const std::string source = CombinePath(directory, name);
  if (!IsRegularFile(source.c_str())) return true;
  const std::string first = controller_->MakeConflictName(name, -1, true);
  std::string destination = CombinePath(directory, first);
  for (int32_t index = 0; IsRegularFile(destination.c_str()); ++index) {
    if (index >= FilesControllerAccess::kMaxConflictCandidates) break;
    destination = CombinePath(directory, controller_->MakeConflictName(first, index, true));
  }
  // Never over another file: a name still taken fails here.
  if (!RenameNoReplace(source.c_str(), destination.c_str())) {
    const int error = errno;
    LogLine("FC[%O]: Failed to rename archived file '%s' to '%s'. Error: %d", LogKey(), source.c_str(),
            destination.c_str(), error);
    return false;
  }
  return true;
}

void ArchiveStrategy::SetOverwriteMode(bool /*on*/) {}

}  // namespace zuza
