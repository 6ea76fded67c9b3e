#pragma once
// ArchiveTrashFolder: the archive of a folder in archive mode, which never
// loses a version of a file. A replaced or deleted file is renamed where it
// lies to a version name, ".m" and the archive time in seconds before its
// extension (report.txt becomes report.mT.txt, then report.mT.1.txt within
// the same second); folders always stay. The index is rooted at the folder
// itself, so its paths are relative to the root, and the scan deletes the
// versions added more than vavo_trash_ttl days ago (a claimed one stays).
//
// Threads: as VavoTrashFolder.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "archive/vavo_trash_folder.h"

namespace zuza {

class ArchiveTrashFolder : public VavoTrashFolder {
 public:
  // Always enabled.
  explicit ArchiveTrashFolder(std::string root_path);

  // The folder's root is there.
  bool EnsureTrashFolder() override;
  // The base, ".m" and the present in seconds.
  std::string MakeTrashBaseName(const std::string& base) override;
  // Only the temporary download files: the file is the newest version.
  bool RemoveEntryFiles(VavoFileEntry* entry) override;
  // The index is rooted at the folder; touches no disk.
  void Initialize(const std::string& prefs_path, std::shared_ptr<TransferSettings> settings) override;
  // Renames the file in place to its version name.
  std::string MoveFileToTrash(const std::string& relative_path, int64_t* archive_time,
                              bool delete_source_after_copy) override;
  // Folders stay: true.
  bool MoveFolderToTrash(const std::string& relative_path) override;
  // Records the version with the present as its time of addition.
  DeletedFile* AddDeletedFile(const std::string& relative_path, const ByteVector& hash, int64_t mtime,
                              int64_t size) override;
  // Ignores its other arguments: deletes the unclaimed versions added more
  // than ttl_days ago, whose rows go at the next save. Counts nothing; false.
  bool CleanupDirectory(const std::string& directory, const std::set<std::string>& keep_names,
                        int32_t ttl_days, uint32_t* count, uint64_t* size,
                        const ExpiryFilter& filter) override;
};

}  // namespace zuza
