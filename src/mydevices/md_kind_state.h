#pragma once
// MdKindState: the my-devices folder's load and save state of each record
// kind (mydevices/md_serializable.h), kinds 0 to 6, all flags clear when
// made. The folder's load and save passes bracket their work with the
// Begin and End calls; a step out of order is reported as an assertion
// and goes on, so it never blocks a pass.
//
// Threads: the core message thread, under the core lock, as the folder.

#include <array>
#include <cstddef>

#include "mydevices/md_serializable.h"

namespace zuza {

struct MdKindFlags {
  // Loaded at least once.
  bool loaded = false;
  bool loading = false;
  bool saving = false;
  // A peer changed or removed files of the kind: it must be read again.
  bool changed = false;
  // This device changed records of the kind: it must be written.
  bool dirty = false;
};

class MdKindState {
 public:
  static constexpr size_t kKinds = 7;

  // The flags of a record kind. A kind outside 0 to 6 (a store entry not
  // yet placed) is reported and gets flags that belong to no kind.
  MdKindFlags& operator[](MdRecordKind kind);
  const MdKindFlags& operator[](MdRecordKind kind) const;

  void BeginLoad(MdRecordKind kind);
  // The kind is loaded and no longer changed.
  void EndLoad(MdRecordKind kind);
  void BeginSave(MdRecordKind kind);
  // The kind stays dirty unless every record of the pass was written, so a
  // failed write is tried again at the next save pass.
  void EndSave(MdRecordKind kind, bool all_written);

 private:
  std::array<MdKindFlags, kKinds> flags_;
  MdKindFlags outside_;
};

}  // namespace zuza
