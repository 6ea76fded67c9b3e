#include "entries/vavo_file_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "base/byte_copy.h"
#include "base/log.h"
#include "base/placeholder_names.h"
#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "identity/folder_key.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

const std::string kEmptyText;

}  // namespace

VavoFileEntry::VavoFileEntry() : time(CachedWallNow()) {}

VavoFileEntry::VavoFileEntry(VavoNode* node, const FolderKey& key, EntryType type)
    : node(node), time(CachedWallNow()), state(EntryState::kCreated), type(type) {
  SetOwnerFromKey(key);
}

// Stamped references to a tree's entries learn of its end from the tree's
// liveness record (~VavoNode), never from this memory, which the pool frees.
VavoFileEntry::~VavoFileEntry() = default;

VavoFileEntry::OptionalFields::~OptionalFields() = default;

const VavoFileEntry::OptionalFields VavoFileEntry::kNoOptionalFields;

bool VavoFileEntry::OptionalFields::IsDefault() const {
  return IsAllZero(user) && rmtime == -1 && rctime == -1 &&
         IsDefaultPhExtText(ph_ext.data()) && !pvi;
}

VavoFileEntry::OptionalFields& VavoFileEntry::GetOrCreateOptional() {
  if (!optional_) optional_ = std::make_unique<OptionalFields>();
  return *optional_;
}

void VavoFileEntry::FreeOptionalIfDefault() {
  if (optional_ && optional_->IsDefault()) optional_.reset();
}

bool VavoFileEntry::HasSig() const {
  return !IsAllZero(GetSig());
}

void VavoFileEntry::SetUser(std::span<const uint8_t, kUserKeySize> value) {
  if (!optional_ && IsAllZero(value)) return;
  std::copy(value.begin(), value.end(), GetOrCreateOptional().user.begin());
  FreeOptionalIfDefault();
}

void VavoFileEntry::SetSig(std::span<const uint8_t, kSignatureSize> value) {
  std::copy(value.begin(), value.end(), sig_.begin());
}

void VavoFileEntry::SetRMTime(int64_t value) {
  if (!optional_ && value == -1) return;
  GetOrCreateOptional().rmtime = value;
  FreeOptionalIfDefault();
}

void VavoFileEntry::SetRCTime(int64_t value) {
  if (!optional_ && value == -1) return;
  GetOrCreateOptional().rctime = value;
  FreeOptionalIfDefault();
}

VavoFileEntry::Extra& VavoFileEntry::GetOrCreateExtra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

VavoFileEntry::Location& VavoFileEntry::GetOrCreateLocation() {
  if (!location_) location_ = std::make_unique<Location>();
  return *location_;
}

void VavoFileEntry::FreeExtraIfEmpty() {
  if (!extra_ || !node) return;
  const Extra& e = *extra_;
  bool empty = e.link_content.empty() && e.have_bitfield.empty() && e.passthrough.empty() && e.epart.empty() &&
               e.acl.empty() && e.etag.empty();
  if (empty) extra_.reset();
}

const char* VavoFileEntry::GetStateName() const {
  switch (state) {
    case EntryState::kInvalid:
      return "invalid";
    case EntryState::kCreated:
      return "created";
    case EntryState::kDeleted:
      return "deleted";
  }
  return "unknown";
}

const char* VavoFileEntry::GetTypeName() const {
  switch (type) {
    case EntryType::kUnknown:
      return "unknown";
    case EntryType::kFile:
      return "file";
    case EntryType::kFolder:
      return "folder";
    case EntryType::kSymlink:
      return "symlink";
    case EntryType::kEmpty:
      return "empty";
    case EntryType::kStream:
      return "stream";
  }
  return "unknown";
}

const VavoFileEntry& VavoFileEntry::OwningItem() const {
  const VavoFileEntry* item = this;
  while (item->type == EntryType::kStream) {
    const VavoFileEntry* parent = item->GetParent();
    if (!parent) return *this;
    item = parent;
  }
  return *item;
}

EntryState VavoFileEntry::GetLiveState(bool check_parents) const {
  if (!check_parents || state != EntryState::kCreated) return state;
  const VavoFileEntry* item = this;
  while (item->state == EntryState::kCreated) {
    const VavoFileEntry* parent = item->GetParent();
    if (!parent) return EntryState::kCreated;
    if (item->type != EntryType::kStream && parent->type != EntryType::kFolder) return EntryState::kDeleted;
    item = parent;
  }
  return item->state;
}

bool VavoFileEntry::IsCreated(bool check_parents) const {
  const VavoFileEntry* parent = check_parents && state == EntryState::kCreated ? GetParent() : nullptr;
  if (!parent) return state == EntryState::kCreated;
  if (type != EntryType::kStream && parent->type != EntryType::kFolder) return false;
  return parent->GetLiveState(true) == EntryState::kCreated;
}

bool VavoFileEntry::HasLocalData() const {
  bool selected = HasFlag(kSelectedForDl) || OwningItem().HasFlag(kSelectedForDl);
  bool all_pieces = total_pieces > 0 && have_pieces == total_pieces;
  if (HasContent()) return all_pieces;
  // A placeholder stands for the item without being it.
  return selected && HasFlag(kExistsOnDisk) && !HasFlag(kPlaceholder);
}

bool VavoFileEntry::IsPresentLocally(bool check_parents) const {
  return IsCreated(check_parents) && !HasFlag(kIgnored) && !HasFlag(kPendingDiskOperation) && HasLocalData();
}

bool VavoFileEntry::IsSelectedForDownload() const {
  return OwningItem().HasFlag(kSelectedForDl);
}

bool VavoFileEntry::IsSelectChildrenInherited() const {
  for (const VavoFileEntry* item = this; item; item = item->GetParent()) {
    if (item->HasFlag(kSelectChildrenForDl)) return true;
  }
  return false;
}

bool VavoFileEntry::IsPlaceholder(bool check_parents) const {
  if (!check_parents) return HasFlag(kPlaceholder);
  for (const VavoFileEntry* item = this; item; item = item->GetParent()) {
    if (item->HasFlag(kPlaceholder)) return true;
  }
  return false;
}

bool VavoFileEntry::IsWantedForDownload() const {
  if (state != EntryState::kCreated || !OwningItem().HasFlag(kSelectedForDl)) return false;
  if (HasFlag(kInvalidated) || HasFlag(kIgnored)) return false;
  if (type == EntryType::kStream) return true;
  const VavoFileEntry* parent = GetParent();
  return !parent || parent->type == EntryType::kFolder;
}

void VavoFileEntry::SetTime(int64_t value) {
  if (time == value) return;
  time = value;
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::SetMTime(int64_t value) {
  mtime = value;
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::SetCTime(int64_t value) {
  ctime = value;
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::SetPerm(uint32_t value) {
  perm = value;
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::StampOtime(int64_t value) {
  otime = value;
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::SetSuffixOnStream(bool on) {
  if (HasFlag(kSuffixOnStream) == on) return;
  SetFlag(kSuffixOnStream, on);
  SetFlag(kChanged, true);
}

uint8_t VavoFileEntry::SetFsErrorType(uint8_t value) {
  uint8_t old = fs_error_type;
  if (old == value) return old;
  fs_error_type = value;
  SetFlag(kChanged, true);
  return old;
}

void VavoFileEntry::SetPhExt(std::string_view text) {
  if (GetPhExt() == text) return;
  FATAL_ASSERT(text.size() <= kMaxPhExtLength);
  StorePhExt(text);
  SetFlag(kChanged, true);
}

void VavoFileEntry::StorePhExt(std::string_view text) {
  if (!optional_ && IsDefaultPhExtText(text)) return;
  std::array<char, kMaxPhExtLength + 1>& stored = GetOrCreateOptional().ph_ext;
  stored.fill('\0');
  std::copy(text.begin(), text.end(), stored.begin());
  FreeOptionalIfDefault();
}

void VavoFileEntry::UpdatePhExt() {
  SetPhExt(GetPlaceholderSuffix());
}

void VavoFileEntry::SetSelectChildrenForDownload(bool on) {
  if (HasFlag(kSelectChildrenForDl) == on) return;
  SetFlag(kSelectChildrenForDl, on);
  SetFlag(kChanged, true);
}

void VavoFileEntry::CopySelectChildren(const VavoFileEntry& other) {
  SetSelectChildrenForDownload(other.HasFlag(kSelectChildrenForDl));
}

void VavoFileEntry::SetSelectedForDownload(bool on) {
  if (HasFlag(kSelectedForDl) != on) {
    if (on) SetFlag(kPendingDiskOperation, false);
    SetFlag(kSelectedForDl, on);
    SetFlag(kChanged, true);
    SetNodesChanged();
  }
  if (on && HasFlag(kPlaceholder)) {
    SetFlag(kPlaceholder, false);
    SetFlag(kChanged, true);
  }
  if (!on && HasFlag(kSelectChildrenForDl)) {
    SetFlag(kSelectChildrenForDl, false);
    SetFlag(kChanged, true);
  }
}

void VavoFileEntry::SetIgnored(bool on) {
  bool was = HasFlag(kIgnored);
  if (was && !on) {
    // An item without content only comes back through a disk operation.
    if (!HasContent() && GetLiveState(true) == EntryState::kCreated) SetFlag(kPendingDiskOperation, true);
    SetFlag(kChanged, true);
  } else if (!was && on) {
    SetFlag(kChanged, true);
  }
  SetFlag(kIgnored, on);
}

void VavoFileEntry::SetPlaceholder(bool on) {
  if (HasFlag(kPlaceholder) == on) return;
  SetFlag(kPlaceholder, on);
  SetFlag(kChanged, true);
  if (!on) return;
  LOG_ASSERT(!OwningItem().HasFlag(kSelectedForDl));
  if (HasFlag(kSelectedForDl)) {
    SetFlag(kSelectedForDl, false);
    SetNodesChanged();
  }
  SetFlag(kSelectChildrenForDl, false);
}

void VavoFileEntry::SetOwnerFromKey(const FolderKey& key) {
  std::array<uint8_t, 32> key_user{};
  if (key.IsManaged()) {
    ByteVector user_key = key.GetUserKey();
    FATAL_ASSERT(user_key.size() == key_user.size());
    std::copy(user_key.begin(), user_key.end(), key_user.begin());
  }
  PeerID key_owner = PeerIdOrLocal(key.GetPeerId());
  if (owner == key_owner && std::ranges::equal(GetUser(), key_user)) return;
  owner = key_owner;
  SetUser(key_user);
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::SetOwnerAndUser(const PeerID& new_owner, std::span<const uint8_t> user_key) {
  owner = new_owner;
  std::array<uint8_t, kUserKeySize> new_user{};
  if (!user_key.empty()) {
    FATAL_ASSERT(user_key.size() == new_user.size());
    std::copy(user_key.begin(), user_key.end(), new_user.begin());
  }
  SetUser(new_user);
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

void VavoFileEntry::MarkCreated(const FolderKey& key) {
  state = EntryState::kCreated;
  time = NextVersionTime(key);
  SetFlag(kChanged, true);
  SetOwnerFromKey(key);
  MarkNodesChanged();
}

void VavoFileEntry::ResetFileId() {
  if (type != EntryType::kStream) file_id = VavoFileInfo::FileID();
}

bool VavoFileEntry::IsOwner(const FolderKey& key) const {
  return owner == PeerIdOrLocal(key.GetPeerId());
}

int64_t VavoFileEntry::NextVersionTime(const FolderKey& key) const {
  int64_t now = CachedWallNow();
  if (!IsOwner(key) && time >= now) return time + 1;
  return now;
}

bool VavoFileEntry::UsesOwnerWriteTimes() const {
  if (owner_write_times != kOwnerWriteTimesUnset) return owner_write_times == kOwnerWriteTimesYes;
  return !HasEtag();
}

const std::string& VavoFileEntry::GetEtag() const {
  return extra_ ? extra_->etag : kEmptyText;
}

const std::string& VavoFileEntry::GetLinkContent() const {
  return extra_ ? extra_->link_content : kEmptyText;
}

uint64_t VavoFileEntry::GetOwnerTail() const {
  uint64_t tail;
  std::memcpy(&tail, owner.bytes().data() + 12, sizeof tail);
  return tail;
}

}  // namespace zuza
