#include "entries/executable_bits.h"

#include "entries/vavo_file_entry.h"
#include "files/vavo_file_info.h"

namespace zuza {

bool ExecutableChangedOnDisk(const VavoFileEntry& entry, const VavoFileInfo& info) {
  if (entry.type != EntryType::kFile && entry.type != EntryType::kEmpty) return false;
  if (!info.Exists() || !info.IsFile()) return false;
  return ((entry.perm & kOwnerExecutePerm) != 0) != info.IsExecutable();
}

}  // namespace zuza
