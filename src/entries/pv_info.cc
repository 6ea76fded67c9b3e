#include "entries/pv_info.h"

#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

VavoFileEntry::PVInfo::PVInfo(EntryType type, uint64_t size, int64_t mtime)
    : type(type), mtime(mtime), size(size), own_version(true) {}

void VavoFileEntry::PVInfo::Assign(const PVInfo& other) {
  if (this == &other) return;
  type = other.type;
  mtime = other.mtime;
  ctime = other.ctime;
  size = other.size;
  hash = other.hash;
  acl = CloneAclMap(other.acl);
  etag = other.etag;
  own_version = other.own_version;
  owner_write_times = other.owner_write_times;
}

void VavoFileEntry::PVInfo::Reset() {
  bool kept_write_times = owner_write_times;
  Assign(PVInfo());
  owner_write_times = kept_write_times;
}

bool VavoFileEntry::PVInfo::Validate(bool allow_convert) {
  // A file record with a hash but no time is how streams were once stored.
  if (allow_convert && !hash.IsEmpty() && mtime == -1 && type == EntryType::kFile) type = EntryType::kStream;
  bool file_without_time = type == EntryType::kFile && mtime == -1;
  bool content_without_size = (type == EntryType::kFile || type == EntryType::kStream) && size == UINT64_MAX;
  // A damaged record may hold any type byte; Equals takes none but the entry types.
  bool unknown_type = static_cast<uint8_t>(type) > static_cast<uint8_t>(EntryType::kStream);
  if (!file_without_time && !content_without_size && !unknown_type) return true;
  Reset();
  return false;
}

bool VavoFileEntry::PVInfo::Equals(const PVInfo& other, int64_t tolerance, PVTimeMode mtime_mode,
                                   PVTimeMode ctime_mode) const {
  FATAL_ASSERT(static_cast<uint8_t>(type) <= static_cast<uint8_t>(EntryType::kStream));
  if (type != other.type) return false;
  switch (type) {
    case EntryType::kUnknown:
      return true;
    case EntryType::kFile:
      if (!AclMapEquals(acl, other.acl) || size != other.size) return false;
      // Another device's etag says nothing about this copy.
      if (!etag.empty() && !other.etag.empty() && own_version && other.own_version && etag != other.etag) {
        return false;
      }
      return TimesEqual(other, tolerance, mtime_mode, ctime_mode);
    case EntryType::kFolder:
      if (!AclMapEquals(acl, other.acl)) return false;
      return ctime == -1 || other.ctime == -1 || TimeEqual(ctime, other.ctime, tolerance, ctime_mode);
    case EntryType::kSymlink:
      return hash.Equals(other.hash);
    case EntryType::kEmpty:
      return AclMapEquals(acl, other.acl) && TimesEqual(other, tolerance, mtime_mode, ctime_mode);
    case EntryType::kStream:
      return size == other.size && hash.Equals(other.hash);
  }
  return false;
}

bool VavoFileEntry::PVInfo::TimesEqual(const PVInfo& other, int64_t tolerance, PVTimeMode mtime_mode,
                                       PVTimeMode ctime_mode) const {
  if (!TimeEqual(mtime, other.mtime, tolerance, mtime_mode)) return false;
  return ctime == -1 || other.ctime == -1 || TimeEqual(ctime, other.ctime, tolerance, ctime_mode);
}

bool VavoFileEntry::PVInfo::TimeEqual(int64_t mine, int64_t theirs, int64_t tolerance,
                                      PVTimeMode mode) const {
  switch (mode) {
    case PVTimeMode::kMineMayBeOlder:
      return !owner_write_times || mine <= theirs || mine - theirs <= tolerance;
    case PVTimeMode::kMineMayBeNewer:
      if (owner_write_times) break;
      return mine >= theirs || theirs - mine <= tolerance;
    case PVTimeMode::kIgnore:
      return true;
    case PVTimeMode::kWithinTolerance:
      break;
  }
  return (mine > theirs ? mine - theirs : theirs - mine) <= tolerance;
}

bool VavoFileEntry::PVInfo::SameAs(const PVInfo& other) const {
  return type == other.type && mtime == other.mtime && ctime == other.ctime && size == other.size &&
         hash.Equals(other.hash) && etag == other.etag && AclMapEquals(acl, other.acl);
}

std::string VavoFileEntry::PVInfo::ToString() const {
  if (type == EntryType::kUnknown) return "pvi[NULL]";
  std::string suffix;
  if (ctime != -1) suffix += FormatString(" ct:%t", ctime);
  if (!hash.IsEmpty()) suffix += " h:" + hash.ToBytes().ToString();
  if (!acl.empty()) suffix += " acls:" + AclMapToString(acl);
  if (!etag.empty() && own_version) suffix += " etag:" + etag;
  return FormatString("pvi[type:%d s:%Lu mt:%t%s]", static_cast<int>(type), size, mtime, suffix.c_str());
}

}  // namespace zuza
