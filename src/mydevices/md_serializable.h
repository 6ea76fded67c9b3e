#pragma once
// MdSerializable: the base of the records that the my-devices folder shares
// among the owner's devices. A record has a kind, which groups the records
// the folder saves together, and a dirty flag. Marking a record dirty is to
// make the my-devices folder save every record of its kind; while no such
// folder exists only the record's own flag is set.
//
// Threads: records live under the core lock, as their owners do.

#include <cstdint>

namespace zuza {

class BencodedDict;

// The record kinds; the numbers index the my-devices folder's per-kind state
// and keep these values (2 is reserved).
enum class MdRecordKind : int32_t {
  kDevices = 0,
  kFolders = 1,
  kIdentities = 3,
  kNotifications = 4,
  kLocalStorage = 5,
  kCommands = 6,
};

class MdSerializable {
 public:
  virtual ~MdSerializable() = default;

  // The record from or into a dictionary; 0 on success.
  virtual int Load(const BencodedDict& dict) = 0;
  virtual int Save(BencodedDict* dict) const = 0;
  virtual MdRecordKind GetKind() const = 0;

  bool IsDirty() const { return dirty_; }
  void MarkDirty();

 protected:
  MdSerializable() = default;
  MdSerializable(const MdSerializable&) = default;
  MdSerializable& operator=(const MdSerializable&) = default;

 private:
  bool dirty_ = false;
};

}  // namespace zuza
