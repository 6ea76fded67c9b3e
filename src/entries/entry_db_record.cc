// The entry's record in the folder database: one tagged binary record per
// entry, its fields under tags 1 to 50, its path as a nested record. Records
// are read back after crashes and disk faults and from older versions, which
// wrote some flags as tags of their own: the reader takes any order, skips
// tags it does not know, and keeps an entry whose damage it can repair.

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "base/byte_copy.h"
#include "base/log.h"
#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "files/binary_serializer.h"
#include "files/file_names.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

// Tags of older records are still read; "never written" below.
enum Tag : uint8_t {
  kTagPassthrough = 1,
  kTagState = 2,
  kTagTime = 3,
  kTagType = 4,
  kTagOldMTime = 5,  // never written
  kTagSize = 6,
  kTagFileHash = 7,
  kTagTotalPieces = 8,
  kTagLinkContent = 9,
  kTagPerm = 10,
  kTagOwner = 11,
  kTagEpart = 12,
  kTagSig = 13,
  kTagHavePieces = 14,
  kTagHaveBitfield = 15,
  kTagPvType = 16,
  kTagPvMTime = 17,
  kTagPvSize = 18,
  kTagPvHash = 19,
  kTagNameOnDisk = 20,
  kTagMTime = 21,
  kTagRMTime = 22,
  kTagInvalidated = 23,           // never written
  kTagSelectedForDl = 24,         // never written
  kTagIgnored = 25,               // never written
  kTagPendingDiskOperation = 26,  // never written
  kTagRetired = 27,               // never written, its value ignored
  kTagSuffixOnStream = 28,        // never written
  kTagNodeHash = 29,
  kTagEncryptedNodeHash = 30,
  kTagOtime = 31,
  kTagPath = 32,
  kTagPlaceholder = 33,  // never written
  kTagFileId = 34,
  kTagUser = 35,
  kTagPhExt = 36,
  kTagSelectChildrenForDl = 37,  // never written
  kTagFlags = 38,
  kTagAcl = 39,
  kTagPvAcl = 40,
  kTagHaveTime = 41,
  kTagFsErrorType = 42,
  kTagExistsOnDisk = 43,
  kTagPvOwnVersion = 44,
  kTagEtag = 45,
  kTagPvEtag = 46,
  kTagCTime = 47,
  kTagRCTime = 48,
  kTagPvCTime = 49,
  kTagOwnerWriteTimes = 50,
};

// The one tag of the nested path record: a component, root first.
constexpr uint8_t kTagPathComponent = 1;

int64_t Signed(uint64_t value) {
  return static_cast<int64_t>(value);
}

// The flag bit an older record kept as a tag of its own; 0 for other tags.
uint32_t OldFlagOfTag(uint8_t tag) {
  switch (tag) {
    case kTagInvalidated:
      return VavoFileEntry::kInvalidated;
    case kTagSelectedForDl:
      return VavoFileEntry::kSelectedForDl;
    case kTagIgnored:
      return VavoFileEntry::kIgnored;
    case kTagPendingDiskOperation:
      return VavoFileEntry::kPendingDiskOperation;
    case kTagSuffixOnStream:
      return VavoFileEntry::kSuffixOnStream;
    case kTagPlaceholder:
      return VavoFileEntry::kPlaceholder;
    case kTagSelectChildrenForDl:
      return VavoFileEntry::kSelectChildrenForDl;
    default:
      return 0;
  }
}

void WritePath(BinarySerializer& writer, const PathVector& path) {
  ByteVector nested;
  BinarySerializer components;
  components.StartWrite(&nested);
  for (const std::string& component : path.tokens) components.WriteString(kTagPathComponent, component);
  writer.WriteBlob(kTagPath, nested);
}

void WritePVInfo(BinarySerializer& writer, const VavoFileEntry::PVInfo& pvi) {
  writer.WriteU8(kTagPvType, static_cast<uint8_t>(pvi.type));
  writer.WriteU64(kTagPvMTime, static_cast<uint64_t>(pvi.mtime));
  writer.WriteU64(kTagPvCTime, static_cast<uint64_t>(pvi.ctime));
  writer.WriteU64(kTagPvSize, pvi.size);
  writer.WriteBlob(kTagPvHash, pvi.hash.Bytes());
  writer.WriteU8(kTagPvOwnVersion, pvi.own_version ? 1 : 0);
  writer.WriteString(kTagPvEtag, pvi.etag);
  for (const auto& [kind, acl] : pvi.acl) writer.WriteBlob(kTagPvAcl, acl->ToBytes());
}

// A node hash of a length no hash has is left out: the node is hashed anew.
void ReadNodeHash(const BinarySerializer& reader, EntryHash* hash) {
  std::span<const uint8_t> bytes = reader.GetBlob();
  if (EntryHash::IsValidLength(bytes.size())) hash->Assign(bytes);
}

bool ReadAcl(const BinarySerializer& reader, bool of_pvi, PosixAclMode mode, AclMap& map) {
  std::unique_ptr<FSAclBase> acl = AclFromBytes(reader.GetBlob(), mode);
  if (!acl) {
    LogMasked(kLogFiles,
              of_pvi ? "VavoFileEntry::%S() invalid acl (pvinfo) (corrupted database)"
                     : "VavoFileEntry::%S() invalid acl (corrupted database)",
              "Construct");
    return false;
  }
  if (!acl->IsValid()) {
    LogMasked(kLogFiles,
              of_pvi ? "VavoFileEntry::%S() invalid acl (pvinfo) %s" : "VavoFileEntry::%S() invalid acl %s",
              "Construct", FSAclToString(*acl).c_str());
    return false;
  }
  AclMapInsert(map, std::move(acl));
  return true;
}

// A count other than the entry's changes what the device holds.
void LoadHavePieces(VavoFileEntry& entry, uint32_t count) {
  int64_t now = CachedWallClockSeconds.load(std::memory_order_relaxed);
  if (count != entry.have_pieces) {
    entry.SetNodesChanged();
    entry.have_pieces = count;
    if (entry.have_time == -1) entry.have_time = now;
  } else if (count == 0 && entry.have_time == -1) {
    entry.have_time = now;
  }
}

}  // namespace

void VavoFileEntry::Serialize(ByteVector* out) const {
  BinarySerializer writer;
  writer.StartWrite(out);
  writer.WriteU8(kTagState, static_cast<uint8_t>(state));
  writer.WriteU8(kTagType, static_cast<uint8_t>(type));
  writer.WriteU64(kTagTime, static_cast<uint64_t>(time));

  if (IsFileOrStream() || type == EntryType::kEmpty) {
    writer.WriteU64(kTagSize, static_cast<uint64_t>(size));
    if (size != 0) {
      writer.WriteBlob(kTagFileHash, file_hash.Bytes());
      writer.WriteU64(kTagTotalPieces, total_pieces);
    }
    if (type != EntryType::kStream) writer.WriteU32(kTagPerm, perm);
  } else if (type == EntryType::kSymlink) {
    writer.WriteString(kTagLinkContent, GetLinkContent());
  } else {
    writer.WriteU32(kTagPerm, perm);
  }

  if (owner.IsSet()) writer.WriteBlob(kTagOwner, owner.bytes());
  if (otime != 0) writer.WriteU64(kTagOtime, static_cast<uint64_t>(otime));
  if (!IsAllZero(GetUser())) writer.WriteBlob(kTagUser, GetUser());
  if (extra_ && !extra_->epart.empty()) writer.WriteBlob(kTagEpart, extra_->epart);
  if (HasSig()) writer.WriteBlob(kTagSig, GetSig());
  if (have_pieces != 0) writer.WriteU64(kTagHavePieces, have_pieces);
  if (have_time > 0) writer.WriteU64(kTagHaveTime, static_cast<uint64_t>(have_time));
  if (fs_error_type != 0) writer.WriteU8(kTagFsErrorType, fs_error_type);
  if (extra_ && !extra_->have_bitfield.empty()) writer.WriteBlob(kTagHaveBitfield, extra_->have_bitfield);

  WritePVInfo(writer, GetPVInfo());

  std::string name_on_disk = GetNameOnDisk();
  if (!name_on_disk.empty() && name_on_disk != GetName()) writer.WriteString(kTagNameOnDisk, name_on_disk);
  writer.WriteU64(kTagMTime, static_cast<uint64_t>(mtime));
  writer.WriteU64(kTagRMTime, static_cast<uint64_t>(GetRMTime()));
  writer.WriteU64(kTagCTime, static_cast<uint64_t>(ctime));
  writer.WriteU64(kTagRCTime, static_cast<uint64_t>(GetRCTime()));

  if (extra_ && !extra_->passthrough.empty()) writer.WriteBlob(kTagPassthrough, extra_->passthrough);
  if (!IsDefaultPhExt()) writer.WriteString(kTagPhExt, GetPhExt());
  if (file_id.IsSet()) {
    ByteVector id;
    file_id.AppendTo(&id);
    writer.WriteBlob(kTagFileId, id);
  }

  if (node) writer.WriteBlob(kTagNodeHash, node->GetHash().Bytes());
  if (encrypted_node) writer.WriteBlob(kTagEncryptedNodeHash, encrypted_node->GetHash().Bytes());
  WritePath(writer, GetPathVector());

  writer.WriteU32(kTagFlags, flags);
  writer.WriteU8(kTagExistsOnDisk, HasFlag(kExistsOnDisk) ? 1 : 0);
  if (!GetEtag().empty()) writer.WriteString(kTagEtag, GetEtag());
  writer.WriteU8(kTagOwnerWriteTimes, owner_write_times);
  if (extra_) {
    for (const auto& [kind, acl] : extra_->acl) writer.WriteBlob(kTagAcl, acl->ToBytes());
  }
}

bool VavoFileEntry::Construct(std::span<const uint8_t> record, EntryHash* node_hash,
                              EntryHash* encrypted_node_hash, PosixAclMode mode) {
  *node_hash = EntryHash();
  *encrypted_node_hash = EntryHash();
  BinarySerializer reader;
  if (!reader.OpenRead(record)) return false;
  std::string name_on_disk;
  uint8_t tag;
  while (reader.ParseNext(&tag)) {
    if (uint32_t bit = OldFlagOfTag(tag)) {
      SetFlag(bit, reader.GetU8() != 0);
      continue;
    }
    switch (tag) {
      case kTagPassthrough:
        GetOrCreateExtra().passthrough = reader.GetBytes();
        break;
      case kTagState:
        state = static_cast<EntryState>(reader.GetU8() & 0xF);
        break;
      case kTagTime:
        time = Signed(reader.GetU64());
        break;
      case kTagType:
        type = static_cast<EntryType>(reader.GetU8() & 0xF);
        break;
      case kTagOldMTime:
      case kTagMTime:
        mtime = Signed(reader.GetU64());
        break;
      case kTagSize:
        size = Signed(reader.GetU64());
        break;
      case kTagFileHash:
        if (!file_hash.AssignText(reader.GetBlob())) {
          LogMasked(kLogFiles, "VavoFileEntry::%S() unexpected hash size %d", "Construct",
                    static_cast<int>(reader.GetBlob().size()));
          return false;
        }
        break;
      case kTagTotalPieces:
        total_pieces = static_cast<uint32_t>(reader.GetU64());
        break;
      case kTagLinkContent:
        GetOrCreateExtra().link_content = reader.GetString();
        break;
      case kTagPerm:
        perm = reader.GetU32();
        break;
      case kTagOwner: {
        std::array<uint8_t, PeerID::kSize> bytes;
        if (reader.GetFixed(bytes)) owner = PeerID::FromBytes(bytes);
        break;
      }
      case kTagEpart:
        GetOrCreateExtra().epart = reader.GetBytes();
        break;
      case kTagSig: {
        std::array<uint8_t, kSignatureSize> read{};
        if (reader.GetFixed(read)) SetSig(read);
        break;
      }
      case kTagHavePieces:
        LoadHavePieces(*this, static_cast<uint32_t>(reader.GetU64()));
        break;
      case kTagHaveBitfield:
        GetOrCreateExtra().have_bitfield = reader.GetBytes();
        break;
      case kTagPvType:
        // Any byte: Validate resets a type no entry has.
        GetOrCreatePVInfo().type = static_cast<EntryType>(reader.GetU8());
        break;
      case kTagPvMTime:
        GetOrCreatePVInfo().mtime = Signed(reader.GetU64());
        break;
      case kTagPvSize:
        GetOrCreatePVInfo().size = reader.GetU64();
        break;
      case kTagPvHash: {
        std::span<const uint8_t> bytes = reader.GetBlob();
        if (!EntryHash::IsValidLength(bytes.size())) {
          LogMasked(kLogFiles, "VavoFileEntry::%S() unexpected pv hash size %d", "Construct",
                    static_cast<int>(bytes.size()));
          return false;
        }
        GetOrCreatePVInfo().hash.Assign(bytes);
        break;
      }
      case kTagNameOnDisk:
        name_on_disk = reader.GetString();
        break;
      case kTagRMTime:
        SetRMTime(Signed(reader.GetU64()));
        break;
      case kTagRetired:
        break;
      case kTagNodeHash:
        ReadNodeHash(reader, node_hash);
        break;
      case kTagEncryptedNodeHash:
        ReadNodeHash(reader, encrypted_node_hash);
        break;
      case kTagOtime:
        otime = Signed(reader.GetU64());
        break;
      case kTagPath:
        if (!ConstructPath(reader.GetBlob())) return false;
        break;
      case kTagFileId:
        // Any length but 16 is reported and leaves the identity unset.
        file_id = VavoFileInfo::FileID(reader.GetBytes());
        break;
      case kTagUser: {
        std::array<uint8_t, kUserKeySize> read{};
        if (reader.GetFixed(read)) SetUser(read);
        break;
      }
      case kTagPhExt: {
        // The extension setter stops the process on a longer text.
        std::string text = reader.GetString();
        if (text.starts_with(kDefaultPhExt) && text.size() <= kMaxPhExtLength) SetPhExt(text);
        break;
      }
      case kTagFlags:
        flags = reader.GetU32();
        SetFlag(kDlFailed, false);
        SetFlag(kExistsOnDisk, true);
        break;
      case kTagAcl:
        if (!ReadAcl(reader, false, mode, GetOrCreateExtra().acl)) return false;
        break;
      case kTagPvAcl:
        if (!ReadAcl(reader, true, mode, GetOrCreatePVInfo().acl)) return false;
        break;
      case kTagHaveTime:
        have_time = Signed(reader.GetU64());
        break;
      case kTagFsErrorType:
        fs_error_type = reader.GetU8();
        break;
      case kTagExistsOnDisk:
        SetFlag(kExistsOnDisk, reader.GetU8() != 0);
        break;
      case kTagPvOwnVersion:
        GetOrCreatePVInfo().own_version = reader.GetU8() != 0;
        break;
      case kTagEtag:
        GetOrCreateExtra().etag = reader.GetString();
        break;
      case kTagPvEtag:
        GetOrCreatePVInfo().etag = reader.GetString();
        break;
      case kTagCTime:
        ctime = Signed(reader.GetU64());
        break;
      case kTagRCTime:
        SetRCTime(Signed(reader.GetU64()));
        break;
      case kTagPvCTime:
        GetOrCreatePVInfo().ctime = Signed(reader.GetU64());
        break;
      case kTagOwnerWriteTimes:
        owner_write_times = reader.GetU8() & 0x3;
        break;
      default:
        LogMasked(kLogFiles, "VavoFileEntry::%S() unexpected key %u", "Construct", unsigned{tag});
        break;
    }
  }

  SetFlag(kChanged, false);
  SetFlag(kForceUpdate, false);
  if (!name_on_disk.empty() && location_ && !location_->path.tokens.empty()) {
    // A spelling that names no single item (a relative name holding a "/", a
    // NUL that cuts the path short) is dropped, and the record saved again.
    const bool usable = IsAbsolutePath(name_on_disk) ? name_on_disk.find('\0') == std::string::npos
                                                     : IsSafePathComponent(name_on_disk);
    if (usable) {
      SetNameOnDisk(name_on_disk);
      SetFlag(kChanged, false);
    } else {
      LogMasked(kLogFiles, "VavoFileEntry::%S() invalid name on disk", "Construct");
      SetFlag(kChanged, true);
    }
  }
  // A corrected record is saved again.
  if (optional_ && optional_->pvi && !optional_->pvi->Validate(false)) SetFlag(kChanged, true);
  return location_ && !location_->path.tokens.empty();
}

bool VavoFileEntry::ConstructPath(std::span<const uint8_t> data) {
  BinarySerializer reader;
  if (!reader.OpenRead(data)) {
    LogMasked(kLogFiles, "VavoFileEntry::%S() invalid path data", "ConstructPath");
    return false;
  }
  Location& at = GetOrCreateLocation();
  at.path = PathVector();
  at.disk_path = PathVector();
  uint8_t tag;
  while (reader.ParseNext(&tag)) {
    if (tag != kTagPathComponent) {
      LogMasked(kLogFiles, "VavoFileEntry::%S() unexpected key %u", "ConstructPath", unsigned{tag});
      return false;
    }
    std::string name = reader.GetString();
    if (!IsSafePathComponent(name)) {
      LogMasked(kLogFiles, "VavoFileEntry::%S() invalid path component", "ConstructPath");
      return false;
    }
    at.path.tokens.push_back(std::move(name));
  }
  return true;
}

}  // namespace zuza
