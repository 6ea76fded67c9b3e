// Keeping an entry in step with the local disk: deletions, refreshes from the
// file's information, and the local-copy record as it is built from the
// entry or from the file, compared and handed on to the next version.

#include <utility>

#include "base/log.h"
#include "base/placeholder_names.h"
#include "crypto/hash.h"
#include "entries/entry_extra.h"
#include "entries/executable_bits.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr uint32_t kFolderPerm = 0755;
constexpr uint32_t kFilePerm = 0644;

// What the entry keeps of its previous version's local state.
constexpr uint32_t kLocalStateFlags =
    VavoFileEntry::kDlFailed | VavoFileEntry::kInvalidated | VavoFileEntry::kSelectedForDl |
    VavoFileEntry::kSelectChildrenForDl | VavoFileEntry::kIgnored | VavoFileEntry::kPendingDiskOperation |
    VavoFileEntry::kForceUpdate | VavoFileEntry::kPlaceholder | VavoFileEntry::kSuffixOnStream |
    VavoFileEntry::kHasRemoteCopy | VavoFileEntry::kWaitingFullIndexFromRemote |
    VavoFileEntry::kEverHadRemoteCopy;

ByteVector Sha1Of(const std::string& text) {
  Sha1 sha1;
  sha1.Update(text.data(), text.size());
  return sha1.Final();
}

}  // namespace

void VavoFileEntry::MarkDeleted(const FolderKey& key) {
  state = EntryState::kDeleted;
  time = NextVersionTime(key);
  SetFlag(kPlaceholder, false);
  SetFlag(kExistsOnDisk, false);
  SetFlag(kChanged, true);
  SetOwnerFromKey(key);
  MarkNodesChanged();
  SetRMTime(-1);
  SetRCTime(-1);
  if (HasContent()) DropLocalPieces();
  // A stream keeps its id.
  ResetFileId();
}

void VavoFileEntry::SetLinkContent(std::string_view text) {
  GetOrCreateExtra().link_content = text;
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

bool VavoFileEntry::UpdateFromFileInfo(const VavoFileInfo& info, PosixAclMode mode, bool write_times) {
  if (type == EntryType::kStream) return true;
  SetRMTime(-1);
  SetRCTime(-1);
  mtime = info.GetMTime();
  ctime = info.GetCTime();
  bool executable = (type == EntryType::kFile || type == EntryType::kEmpty) && info.IsExecutable();
  perm = type == EntryType::kFolder || executable ? kFolderPerm : kFilePerm;
  file_id = info.GetFileID();
  SetFlag(kChanged, true);
  if (type == EntryType::kSymlink) GetOrCreateExtra().link_content = info.GetLinkTarget();
  if (!info.GetETag().empty()) GetOrCreateExtra().etag = info.GetETag();
  MarkNodesChanged();
  if (extra_) extra_->acl.clear();
  if (mode != PosixAclMode::kOff && info.Exists()) {
    AclMap acls = LoadFileAcl(info, mode);
    if (acls.empty()) return false;
    GetOrCreateExtra().acl = std::move(acls);
  }
  owner_write_times = write_times ? kOwnerWriteTimesYes : kOwnerWriteTimesNo;
  return true;
}

VavoFileEntry::PVInfo VavoFileEntry::PVInfo::Build(const VavoFileEntry& entry, const FolderKey& key,
                                                   bool force) {
  const PVInfo& held = entry.GetPVInfo();
  if (held.type != EntryType::kUnknown && !force) return held;
  PVInfo record;
  record.type = entry.type;
  record.size = static_cast<uint64_t>(entry.size);
  record.mtime = entry.GetRealMTime();
  record.ctime = entry.GetRealCTime();
  if (entry.type == EntryType::kSymlink) {
    record.hash.Assign(Sha1Of(entry.GetLinkContent()));
  } else {
    record.hash = entry.file_hash;
  }
  if (const Extra* extra = entry.GetExtra()) {
    record.etag = extra->etag;
    record.acl = CloneAclMap(extra->acl);
  }
  record.own_version = entry.IsOwner(key);
  record.owner_write_times = entry.UsesOwnerWriteTimes();
  if (!force && !entry.IsPresentLocally(true)) record.type = EntryType::kUnknown;
  return record;
}

VavoFileEntry::PVInfo VavoFileEntry::PVInfo::FromFileInfo(const VavoFileInfo& info, PosixAclMode mode) {
  PVInfo record;
  record.type = static_cast<EntryType>(info.GetEntryType());
  record.mtime = info.GetMTime();
  record.ctime = info.GetCTime();
  record.size = static_cast<uint64_t>(info.GetSize());
  record.etag = info.GetETag();
  record.own_version = true;
  // A cloud path of a provider that is not served has no bridge: its times
  // count as unsettable, as those of the object stores do.
  std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge(info.GetPath());
  record.owner_write_times = bridge && bridge->SupportsSetTimes();
  if (record.type == EntryType::kSymlink) record.hash.Assign(Sha1Of(info.GetLinkTarget()));
  record.acl = LoadFileAcl(info, mode);
  return record;
}

void VavoFileEntry::SetPVInfo(const PVInfo& record) {
  if (GetPVInfo().SameAs(record)) return;
  SetFlag(kChanged, true);
  SetNodesChanged();
  SetRMTime(-1);
  SetRCTime(-1);
  PVInfo& pvi = GetOrCreatePVInfo();
  pvi.Assign(record);
  LogMaskedStrict(kLogFiles, "Set new pvinfo for file %O = %O", GetFullPathFmt().get(), Printable(pvi));
}

bool VavoFileEntry::IsUpdatedOnDisk(const VavoFileInfo& info, const FolderKey& key,
                                    const PVTolerances& tolerances, PosixAclMode mode) const {
  if (type == EntryType::kStream) return false;
  if (HasFlag(kForceUpdate)) return true;
  if (HasFlag(kPlaceholder) && HasPlaceholderSuffix(info.GetPath())) return !info.Exists();
  // Its pieces went with the invalidation; the download brings the content.
  if (HasFlag(kInvalidated) && HasContent()) return false;
  PVInfo expected = PVInfo::Build(*this, key, false);
  PVInfo current = PVInfo::FromFileInfo(info, mode);
  // The execute bits are this version's: they tell a chmod only while the
  // disk holds this version, not a local copy recorded apart from it.
  const bool holds_own_version = GetPVInfo().type == EntryType::kUnknown;
  const bool chmod_on_disk =
      holds_own_version && expected.type == current.type && ExecutableChangedOnDisk(*this, info);
  if (expected.Equals(current, tolerances.seconds, tolerances.mtime_mode, tolerances.ctime_mode) && !chmod_on_disk)
    return false;
  LogMaskedStrict(kLogFiles, "Entry %O was updated, current state: %O, expected: %O", GetFullPathFmt().get(),
                  Printable(current), Printable(expected));
  return true;
}

void VavoFileEntry::AdoptLocalState(const VavoFileEntry& previous) {
  SetPVInfo(previous.GetPVInfo());

  uint32_t held = previous.HasContent() ? previous.have_pieces : 0;
  if (held == 0 || held != have_pieces) have_time = CachedWallNow();
  if (held != have_pieces) {
    SetNodesChanged();
    have_pieces = held;
  }

  SetNameOnDisk(previous.GetNameOnDisk());
  const Extra* other = previous.GetExtra();
  if (other && !other->have_bitfield.empty()) {
    GetOrCreateExtra().have_bitfield = other->have_bitfield;
  } else if (extra_) {
    extra_->have_bitfield.clear();
  }

  file_id = previous.file_id;
  fs_error_type = previous.fs_error_type;
  SetRMTime(previous.GetRMTime());
  SetRCTime(previous.GetRCTime());
  uint32_t old_flags = flags;
  flags = (flags & ~kLocalStateFlags) | (previous.flags & kLocalStateFlags) | kChanged;
  uint32_t moved = old_flags ^ flags;
  if ((moved & (kSelectedForDl | kPlaceholder)) != 0) SetNodesChanged();
  bool placeholder_set = (moved & flags & kPlaceholder) != 0;
  LOG_ASSERT(!placeholder_set || !OwningItem().HasFlag(kSelectedForDl));
}

}  // namespace zuza
