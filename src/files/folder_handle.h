#pragma once
// FolderHandle: a local directory. It is never read, written, sought or
// truncated (those answer 0 or false and record nothing); it is created,
// deleted, timed and opened like a file (FileHandle).

#include <string>

#include "files/contentless_handle.h"
#include "files/file_handle.h"

namespace zuza {

class FolderHandle : public ContentlessHandle<FileHandle> {
 public:
  explicit FolderHandle(std::string path);

  // The empty directory, or with recursive the whole tree (links not
  // followed).
  bool Delete(bool recursive, int32_t* err) override;
  // The directory (0777 less the creation mask), not its parents; one that
  // exists already counts.
  bool Create(bool executable) override;
  VavoHandleKind GetKind() override;
};

}  // namespace zuza
