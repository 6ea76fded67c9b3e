#pragma once
// MdSerializable: the base of the records that the my-devices folder shares
// among the owner's devices. A record has a kind, which groups the records
// the folder saves together, a dirty flag, and reads itself from and writes
// itself into a bencoded dictionary (one record per file, see
// mydevices/md_record_files.h).
//
// Marking a record dirty is to make the my-devices folder save every record
// of its kind (the folder's kind state, which the controller holding the
// folder installs with SetMarkDirtyTarget); while no such folder exists
// only the record's own flag is set. Clearing the flag is the save pass's,
// once the record is written.
//
// Threads: records live under the core lock, as their owners do.

#include <cstdint>

namespace zuza {

class BencodedDict;
class MdKindState;

// The log category of the my-devices folder's lines, its records' included.
inline constexpr uint32_t kLogMyDevices = 0x2000;

// The record kinds; the numbers index the my-devices folder's per-kind state
// and keep these values (2 is reserved).
enum class MdRecordKind : int32_t {
  kDevices = 0,
  kFolders = 1,
  kIdentities = 3,
  kNotifications = 4,
  kLocalStorage = 5,
  kCommands = 6,
  // A store entry not yet placed in its store: it indexes no kind.
  kUnplaced = 7,
};

// The kind state MarkDirty reaches: the held my-devices folder's, or none.
// Set under the core lock by whoever holds the folder, and cleared before
// the folder goes.
void SetMarkDirtyTarget(MdKindState* kinds);
MdKindState* GetMarkDirtyTarget();

class MdSerializable {
 public:
  virtual ~MdSerializable() = default;

  // The record from a dictionary; 0 on success. A missing or mistyped key
  // takes its default: reading fails only where a record says so.
  virtual int Load(const BencodedDict& dict) = 0;
  // The record from a dictionary with a second one that overrides some of
  // its values (a device's own changes to a record another device wrote).
  // Records without overrides do nothing and answer 0.
  virtual int LoadWithOverrides(const BencodedDict& base, const BencodedDict& overrides);
  // Writes the record's keys into the dictionary, each replacing a value
  // already there; keys the record does not write stay. 0 on success.
  virtual int Save(BencodedDict* dict) const = 0;
  // Writes into overrides what differs from base, which is not changed.
  // Records without overrides do nothing and answer 0.
  virtual int SaveOverrides(const BencodedDict& base, BencodedDict* overrides) const;
  virtual MdRecordKind GetKind() const = 0;

  bool IsDirty() const { return dirty_; }
  // The record's flag, and the kind's in the held folder's kind state (a
  // store entry not yet placed has no kind to mark).
  void MarkDirty();
  void ClearDirty() { dirty_ = false; }
  // True marks the record dirty as MarkDirty does; false only clears the
  // record's own flag.
  void SetDirty(bool dirty);

 protected:
  MdSerializable() = default;
  MdSerializable(const MdSerializable&) = default;
  MdSerializable& operator=(const MdSerializable&) = default;

  // The setters' step: a value that differs from the field's is stored and
  // marks the record dirty; the same value changes nothing.
  template <typename T>
  void StoreAndMark(T& field, const T& value) {
    if (field == value) return;
    field = value;
    MarkDirty();
  }

 private:
  bool dirty_ = false;
};

}  // namespace zuza
