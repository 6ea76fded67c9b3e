#pragma once
// VavoFileEntry::PVInfo: what the local copy of an entry looked like when this
// device last checked it (type, times, size, hash, ACLs, etag), and the rules
// by which two such records count as the same. The record of an entry lives
// in its extra record; an entry without one reads as the shared empty record.
// A value; copies clone the ACLs. One thread uses an object at a time.

#include <cstdint>
#include <string>

#include "base/bytevector.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "permissions/fs_acl.h"

namespace zuza {

// How PVInfo::Equals compares a pair of times, mine (this record) against
// theirs, within the tolerance.
enum class PVTimeMode : int32_t {
  kWithinTolerance = 0,  // the absolute difference
  // Mine may be older; newer only within the tolerance. Without the owner's
  // write times, anything passes.
  kMineMayBeOlder = 1,
  // With the owner's write times as kWithinTolerance; else mine may be newer,
  // older only within the tolerance.
  kMineMayBeNewer = 2,
  kIgnore = 3,
};

// How closely a file on disk has to match the record its entry expects
// (VavoFileEntry::IsUpdatedOnDisk): a tolerance in seconds and the modes of
// the two times.
struct PVTolerances {
  int64_t seconds = 0;
  PVTimeMode mtime_mode = PVTimeMode::kWithinTolerance;
  PVTimeMode ctime_mode = PVTimeMode::kWithinTolerance;
};

class VavoFileEntry::PVInfo : public StringSerializable {
 public:
  // The empty record: type 0, times and size unknown.
  PVInfo() = default;
  // A record of this device's own version.
  PVInfo(EntryType type, uint64_t size, int64_t mtime);
  PVInfo(const PVInfo& other) { Assign(other); }
  PVInfo& operator=(const PVInfo& other) {
    Assign(other);
    return *this;
  }
  ~PVInfo() override = default;

  // The record the entry's version expects on disk. Without force, a record
  // the entry holds already, and type 0 unless the entry is present locally.
  static PVInfo Build(const VavoFileEntry& entry, const FolderKey& key, bool force);
  // The record of what is on disk, with the ACLs read in the mode.
  static PVInfo FromFileInfo(const VavoFileInfo& info, PosixAclMode mode);

  // Everything, ACLs cloned.
  void Assign(const PVInfo& other);
  // Empty again; owner_write_times stays.
  void Reset();
  // For a record read from storage: a file without mtime, a file or stream
  // without size and a type outside the entry types are reset (false). With allow_convert, a file with a hash
  // but no mtime becomes a stream first.
  bool Validate(bool allow_convert);
  // Same type and, by type, the same content within the tolerance (seconds).
  // A type outside 0 to 5 is a programming error (fatal).
  bool Equals(const PVInfo& other, int64_t tolerance, PVTimeMode mtime_mode, PVTimeMode ctime_mode) const;
  // Every field exactly (ACLs by AclMapEquals).
  bool SameAs(const PVInfo& other) const;
  // Adds clones of the ACLs whose kinds the record lacks.
  void MergeAcls(const AclMap& acls) { zuza::MergeAcls(acl, acls); }
  // "pvi[NULL]" for type 0, else "pvi[type:%d s:%Lu mt:%t...]".
  std::string ToString() const override;

  EntryType type = EntryType::kUnknown;  // 0: no record
  int64_t mtime = -1;
  int64_t ctime = -1;
  uint64_t size = UINT64_MAX;  // all ones: unknown
  EntryHash hash;              // content hash; of the target for a link
  AclMap acl;
  std::string etag;
  // The version the copy belongs to was made by this device.
  bool own_version = false;
  // The entry's UsesOwnerWriteTimes when the record was built.
  bool owner_write_times = true;

 private:
  bool TimesEqual(const PVInfo& other, int64_t tolerance, PVTimeMode mtime_mode, PVTimeMode ctime_mode) const;
  bool TimeEqual(int64_t mine, int64_t theirs, int64_t tolerance, PVTimeMode mode) const;
};

}  // namespace zuza
