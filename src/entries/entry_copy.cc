// Copying an entry: into a tree node, or out of a tree as a free-standing
// entry that carries its location as stored components.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"

namespace zuza {

namespace {

// The flags that stay with the entry's own copy of the item.
constexpr uint32_t kOwnFlags = VavoFileEntry::kDirectTransfer | VavoFileEntry::kAddedWithAbsolutePath;

// The names on disk from below the root down to the node; empty when every
// node on the way is spelled on disk as it is named.
PathVector DiskNamesOf(const VavoNode* node) {
  // Nearly every node is spelled as named: the names are gathered only
  // when one is not.
  bool any_differs = false;
  for (const VavoNode* n = node; n->GetParent() && !any_differs; n = n->GetParent())
    any_differs = n->GetNameOnDisk() != nullptr;
  if (!any_differs) return PathVector();
  std::vector<std::string> names;
  for (const VavoNode* n = node; n->GetParent(); n = n->GetParent()) names.emplace_back(n->GetNameOnDiskOrName());
  std::reverse(names.begin(), names.end());
  return PathVector::FromTokens(std::move(names), '/');
}

}  // namespace

VavoFileEntry::VavoFileEntry(VavoNode* node, const VavoFileEntry& other) : VavoFileEntry() {
  this->node = node;
  CopyFrom(other);
}

VavoFileEntry::VavoFileEntry(const VavoFileEntry& other) : VavoFileEntry() {
  CopyFrom(other);
}

VavoFileEntry::VavoFileEntry(VavoFileEntry&& other) noexcept : VavoFileEntry() {
  if (other.node || other.encrypted_node) {
    CopyFrom(other);
    return;
  }
  // What CopyFrom takes, and nothing else: the serial, the own flags and the
  // post-download mark stay this new entry's.
  location_ = std::move(other.location_);
  extra_ = std::move(other.extra_);
  optional_ = std::move(other.optional_);
  sig_ = other.sig_;
  have_pieces = other.have_pieces;
  CopyPlainFieldsFrom(other);
  // A copy sets its placeholder extension last, and a fresh entry holds the
  // default one: another counts as a change.
  if (!IsDefaultPhExt()) SetFlag(kChanged, true);
  FreeOptionalIfDefault();
}

VavoFileEntry& VavoFileEntry::operator=(const VavoFileEntry& other) {
  CopyFrom(other);
  return *this;
}

void VavoFileEntry::CopyPlainFieldsFrom(const VavoFileEntry& other) {
  info_hash = other.info_hash;
  file_hash = other.file_hash;
  size = other.size;
  time = other.time;
  mtime = other.mtime;
  ctime = other.ctime;
  total_pieces = other.total_pieces;
  have_time = other.have_time;
  owner = other.owner;
  state = other.state;
  type = other.type;
  perm = other.perm;
  fs_error_type = other.fs_error_type;
  owner_write_times = other.owner_write_times;
  otime = other.otime;
  file_id = other.file_id;
  flags = (other.flags & ~kOwnFlags) | (flags & kOwnFlags);
}

void VavoFileEntry::CopyFrom(const VavoFileEntry& other) {
  if (this == &other) return;
  if (!node) {
    Location& e = GetOrCreateLocation();
    if (!other.node) {
      const Location* o = other.GetLocation();
      e.path = o ? o->path : PathVector();
      e.disk_path = o ? o->disk_path : PathVector();
      e.root_path = o ? o->root_path : nullptr;
    } else if (other.HasAbsoluteDiskPath()) {
      e.disk_path = PathVector(other.GetDiskPath());
      e.path = other.GetPathVector();
      e.root_path.reset();
    } else {
      // A job's copy that takes its tree entry back keeps the root it shares.
      std::string root = other.GetRootDiskPath();
      if (!e.root_path || *e.root_path != root) e.root_path = std::make_shared<const std::string>(std::move(root));
      e.path = other.GetPathVector();
      e.disk_path = DiskNamesOf(other.node);
    }
  }
  SetNameOnDisk(other.GetNameOnDisk());

  const Extra* o = other.GetExtra();
  if (extra_ || o) {
    Extra& e = GetOrCreateExtra();
    e.link_content = o ? o->link_content : std::string();
    e.have_bitfield = o ? o->have_bitfield : ByteVector();
    e.passthrough = o ? o->passthrough : ByteVector();
    e.epart = o ? o->epart : ByteVector();
    e.etag = o ? o->etag : std::string();
    e.acl = o ? CloneAclMap(o->acl) : AclMap();
  }
  CopyPlainFieldsFrom(other);
  SetRMTime(other.GetRMTime());
  SetRCTime(other.GetRCTime());
  SetSig(other.GetSig());
  SetUser(other.GetUser());
  if (have_pieces != other.have_pieces) {
    have_pieces = other.have_pieces;
    SetNodesChanged();
  }
  SetPhExt(other.GetPhExt());
  if (const PVInfo* theirs = other.optional_ ? other.optional_->pvi.get() : nullptr) {
    GetOrCreatePVInfo() = *theirs;
  } else if (optional_ && optional_->pvi) {
    optional_->pvi.reset();
    FreeOptionalIfDefault();
  }

  ForceMarkNodeChanged();
  ForceMarkEncryptedNodeChanged();
  FreeExtraIfEmpty();
}

}  // namespace zuza
