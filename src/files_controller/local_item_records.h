#pragma once
// The two records a folder's strategy is handed about what is on disk.
//
// IndexedLocalItem: a file, folder, symbolic link or named stream that the
// indexing found, with the entry built from what is on disk (a
// free-standing entry the record owns) and the folder's entry for the path
// when the tree has one.
//
// FsEventRecord: a path that a file-system event named, with the entries of
// the path and of its parent folder where the controller resolved them.
//
// Both are filled on the core thread by the controller's indexing and event
// code and read there by the strategy; the entry pointers are the tree's and
// stay valid only for that call.

#include <string>

#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"

namespace zuza {

struct IndexedLocalItem {
  // The item's path and its components below the folder root.
  std::string path;
  PathVector path_vector;
  // What is on disk, as a new local version of the item.
  VavoFileEntry local_entry;
  // The folder's entry at the path; null when the tree has none.
  VavoFileEntry* tree_entry = nullptr;
  VavoFileInfo info;
  // The item is a folder that has just been created.
  bool new_folder = false;
};

struct FsEventRecord {
  // Below the folder root.
  PathVector path;
  // Null when the tree has no entry at the path.
  VavoFileEntry* entry = nullptr;
  // Null while unresolved, and when the parent is the folder root.
  VavoFileEntry* parent = nullptr;
  VavoFileInfo info;
};

}  // namespace zuza
