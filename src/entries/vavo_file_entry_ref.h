#pragma once
// VavoFileEntryRef: a reference to an entry stamped with the entry's serial,
// version time, ordinal stamp and owner tail, so that it resolves to null once
// the entry is destroyed, replaced or given a new version. It relies on the
// entry's memory staying readable after destruction, as the tree's pooled
// allocator keeps it; a reference must not outlive its tree.
//
// A value; used on the thread that owns the entry's tree.

#include <compare>
#include <cstdint>

namespace zuza {

class VavoFileEntry;

class VavoFileEntryRef {
 public:
  // The empty reference.
  VavoFileEntryRef() = default;
  // Stamped from the entry; empty for null.
  explicit VavoFileEntryRef(VavoFileEntry* entry) { Reset(entry); }

  void Reset(VavoFileEntry* entry);
  // The entry while every stamp still matches; else null.
  VavoFileEntry* Resolve() const;
  VavoFileEntry* Get() const { return Resolve(); }
  bool IsValid() const { return Resolve() != nullptr; }
  bool IsNull() const { return entry == nullptr; }

  // References are ordered and compared by serial alone.
  friend bool operator==(const VavoFileEntryRef& a, const VavoFileEntryRef& b) {
    return a.serial == b.serial;
  }
  friend auto operator<=>(const VavoFileEntryRef& a, const VavoFileEntryRef& b) {
    return a.serial <=> b.serial;
  }

  VavoFileEntry* entry = nullptr;
  int64_t time = -1;
  int64_t otime = 0;
  uint64_t owner_tail = 0;
  int32_t serial = -1;
};

}  // namespace zuza
