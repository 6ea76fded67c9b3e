#pragma once
// FileLocation: one place in a synchronised folder as the files controller
// and its jobs pass it around: the path on disk, the same path relative to
// the folder root split into components, the entry found there and the
// entry of the folder that contains it (either may be absent), and what a
// read of the path found.
//
// A short-lived value on a caller's stack or inside one job. The entry
// pointers are not owned: they point into the controller's entry tree and
// must not outlive it. Resolving reads the tree, so it (and the
// constructors that resolve) must run where the caller may read the tree:
// on the core thread, or under the core lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/path_vector.h"
#include "files/vavo_file_info.h"

namespace zuza {

class VavoFileEntry;
class FilesControllerAccess;

class FileLocation {
 public:
  FileLocation() = default;
  // A path on disk, resolved following names on disk.
  FileLocation(std::string path, const FilesControllerAccess& controller);

  // The information's path, resolved; the information is kept.
  static FileLocation FileLocationFromInfo(const VavoFileInfo& info, const FilesControllerAccess& controller);
  // The information's path with its relative path known already.
  static FileLocation FileLocationFromInfoAndPath(const VavoFileInfo& info, std::string_view relative_path,
                                                  const FilesControllerAccess& controller,
                                                  bool matchNamesOnDisk);
  // The entry's path on disk (its placeholder file's for a placeholder),
  // the entry and its parent; nothing is resolved. A null entry gives an
  // empty location.
  static FileLocation FileLocationFromEntry(VavoFileEntry* entry, const FilesControllerAccess& controller);
  static FileLocation FileLocationFromEntryAndInfo(const VavoFileInfo& info, VavoFileEntry* entry,
                                                   const FilesControllerAccess& controller);

  // Finds entry and parentEntry for pathVector: the containing folder by
  // its names (and, with matchNamesOnDisk, by names on disk), then the
  // child by name, or by name on disk where the tree keeps them. A missing
  // folder leaves both null; the root itself carries no entry.
  void Resolve(const FilesControllerAccess& controller, bool matchNamesOnDisk);
  // Reads the path now (flags of GetVavoFileInfo), replacing fileInfo.
  void LoadFileInfo(uint32_t flags);

  std::string path;
  PathVector pathVector;
  VavoFileEntry* entry = nullptr;
  // Null also for a place directly under the root.
  VavoFileEntry* parentEntry = nullptr;
  std::optional<VavoFileInfo> fileInfo;
};

}  // namespace zuza
