#pragma once
// VavoFileEntryRef: a reference to an entry stamped with the entry's serial,
// version time, ordinal stamp and owner tail, so that it resolves to null once
// the entry is destroyed, replaced or given a new version.
//
// An entry bound to a tree node when stamped: the reference also holds its
// tree's liveness record (EntryLiveness) weakly. Resolve answers null without
// reading the entry when the record is gone (the tree was destroyed) or marks
// the serial gone (the entry was destroyed, or took a new serial); only a live
// entry's stamps are compared. Such a reference may outlive its entry and its
// tree.
//
// An entry bound to no node (free-standing, or made in a pool and not yet
// attached): there is no record to ask, and the stamps alone decide. Whoever
// owns such an entry keeps it alive for as long as a reference to it may be
// resolved. Stamped before it joins a tree, a reference stops matching there,
// as the tree gives the entry a serial of its own.
//
// A value; it owns nothing but its share of the record's control block. Made,
// copied, resolved and destroyed on the thread that owns the entry's tree.

#include <compare>
#include <cstdint>
#include <memory>

namespace zuza {

class EntryLiveness;
class VavoFileEntry;

class VavoFileEntryRef {
 public:
  // The empty reference.
  VavoFileEntryRef() = default;
  // Stamped from the entry; empty for null.
  explicit VavoFileEntryRef(VavoFileEntry* entry) { Reset(entry); }

  void Reset(VavoFileEntry* entry);
  // The entry while it exists and every stamp still matches; else null.
  VavoFileEntry* Resolve() const;
  VavoFileEntry* Get() const { return Resolve(); }
  bool IsValid() const { return Resolve() != nullptr; }
  // Whether the reference was stamped from no entry; says nothing on whether
  // the entry still exists.
  bool IsNull() const { return entry == nullptr; }

  // References are ordered and compared by serial alone.
  friend bool operator==(const VavoFileEntryRef& a, const VavoFileEntryRef& b) {
    return a.serial == b.serial;
  }
  friend auto operator<=>(const VavoFileEntryRef& a, const VavoFileEntryRef& b) {
    return a.serial <=> b.serial;
  }

  // Not to be read through unless Resolve answered it.
  VavoFileEntry* entry = nullptr;
  int64_t time = -1;
  int64_t otime = 0;
  uint64_t owner_tail = 0;
  int32_t serial = -1;
  // Whether the entry was in a tree when stamped: liveness then decides first.
  bool in_tree = false;
  std::weak_ptr<const EntryLiveness> liveness;
};

}  // namespace zuza
