#pragma once
// FolderLocation: where a folder lives, in the one form the daemon stores
// and compares, the canonical path (CanonicalizePath). It is made once for
// a folder request and handed down whole, so every check and the folder
// itself see the same path and nothing below spells it anew.
//
// A path that leads to no directory yet resolves only partly (its links and
// spelling are known once the directory exists), so the folder settles its
// location after making the directory: the canonical path is computed again
// from the path as asked.
//
// Threads: a value; any thread.

#include <string>
#include <string_view>

namespace zuza {

class FolderLocation {
 public:
  explicit FolderLocation(std::string_view requested);

  // The canonical path; empty when none was asked for.
  const std::string& GetPath() const { return path_; }
  // Called once the directory exists: the canonical path is taken again from
  // the path as asked.
  void Settle();

 private:
  std::string requested_;
  std::string path_;
};

}  // namespace zuza
