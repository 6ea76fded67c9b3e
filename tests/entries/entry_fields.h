#pragma once
// An entry whose every field differs from a default entry's, and every field
// of an entry as text by name: tests of copies and of stored records compare
// entries whole and name the field that differs.

#include <functional>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"

namespace zuza {

struct EntryField {
  const char* name;
  std::function<std::string(const VavoFileEntry&)> probe;
};

// A free-standing symbolic link at "a/b" ("a/B" on disk, in "/data/f") with
// an extra record whose every part is set, and every flag but `changed`.
VavoFileEntry FullEntry();
std::vector<EntryField> EntryFields();
// "set" or "clear", as the fields show a flag.
std::string FlagText(const VavoFileEntry& entry, uint32_t bit);

}  // namespace zuza
