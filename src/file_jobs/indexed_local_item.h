#pragma once
// IndexedLocalItem: a file, folder, symbolic link or named stream that the
// indexing found on disk, as the folder's strategy is handed it: the entry
// built from what is on disk (a free-standing entry the record owns) and the
// folder's entry for the path when the tree has one.
//
// Filled on the core thread by the controller's indexing and read there by
// the strategy; the tree entry pointer stays valid only for that call.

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

}  // namespace zuza
