#pragma once
// RenameFileJobCallback: who asked a RenameFileJob for a rename learns its
// outcome, on the core thread. folder_id is the caller's value, handed back
// to find the folder again.

#include <cstdint>
#include <string>

namespace zuza {

class VavoFileEntry;

class RenameFileJobCallback {
 public:
  // The rename was refused or failed; source_path is absolute.
  virtual void OnRenameFailed(uint64_t folder_id, const std::string& source_path) = 0;
  // The rename was done. The entries belong to the folder's tree and are
  // valid for the call only; new_entry may be null (the tree could not take
  // the entry at its new path).
  virtual void OnRenamed(uint64_t folder_id, VavoFileEntry* old_entry, VavoFileEntry* new_entry) = 0;

 protected:
  ~RenameFileJobCallback() = default;
};

}  // namespace zuza
