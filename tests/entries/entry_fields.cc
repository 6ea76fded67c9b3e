#include "entries/entry_fields.h"

#include <memory>
#include <string>
#include <utility>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "permissions/fs_acl_posix.h"
#include "support/fixed_bytes.h"

namespace zuza {

namespace {

std::string Text(const ByteVector& bytes) {
  return bytes.ToString();
}

}  // namespace

std::string FlagText(const VavoFileEntry& entry, uint32_t bit) {
  return entry.HasFlag(bit) ? "set" : "clear";
}

VavoFileEntry FullEntry() {
  VavoFileEntry e;
  e.serial = 12;
  e.perm = 0755;
  e.total_pieces = 4;
  e.have_pieces = 3;
  e.have_time = 111;
  e.size = 1000;
  e.otime = 77;
  e.time = 222;
  e.mtime = 333;
  e.SetRMTime(334);
  e.ctime = 444;
  e.SetRCTime(445);
  e.state = EntryState::kDeleted;
  e.type = EntryType::kSymlink;
  e.fs_error_type = kFsErrorAcl;
  e.owner_write_times = VavoFileEntry::kOwnerWriteTimesNo;
  e.SetUser(FilledBytes<VavoFileEntry::kUserKeySize>(0x55));
  e.owner = PeerOf(0x66);
  e.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x77));
  e.info_hash.Assign(std::vector<uint8_t>(20, 1));
  e.file_hash.Assign(std::vector<uint8_t>(32, 2));
  e.file_id = {8, 9};
  e.SetPhExt(".zelvd");
  e.flags = ~uint32_t{0} & ~VavoFileEntry::kChanged;
  VavoFileEntry::Location& at = e.GetOrCreateLocation();
  at.path = PathVector("a/b");
  at.disk_path = PathVector("a/B");
  at.root_path = std::make_shared<const std::string>("/data/f");
  VavoFileEntry::Extra& x = e.GetOrCreateExtra();
  x.link_content = "target";
  e.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 5, 100);
  auto pvi_acl = std::make_unique<FSAclPosix>();
  pvi_acl->perm = 0644;
  pvi_acl->mode = PosixAclMode::kIds;
  AclMapInsert(e.GetOrCreatePVInfo().acl, std::move(pvi_acl));
  x.have_bitfield = ByteVector(1, 0xe0);
  x.passthrough = ByteVector(3, 'p');
  x.epart = ByteVector(3, 'e');
  x.etag = "etag";
  auto acl = std::make_unique<FSAclPosix>();
  acl->perm = 0600;
  acl->mode = PosixAclMode::kIds;
  AclMapInsert(x.acl, std::move(acl));
  return e;
}

std::vector<EntryField> EntryFields() {
  using E = VavoFileEntry;
  auto n = [](auto value) { return std::to_string(value); };
  std::vector<EntryField> fields = {
      {"serial", [n](const E& e) { return n(e.serial); }},
      {"perm", [n](const E& e) { return n(e.perm); }},
      {"total_pieces", [n](const E& e) { return n(e.total_pieces); }},
      {"have_pieces", [n](const E& e) { return n(e.have_pieces); }},
      {"have_time", [n](const E& e) { return n(e.have_time); }},
      {"size", [n](const E& e) { return n(e.size); }},
      {"otime", [n](const E& e) { return n(e.otime); }},
      {"time", [n](const E& e) { return n(e.time); }},
      {"mtime", [n](const E& e) { return n(e.mtime); }},
      {"rmtime", [n](const E& e) { return n(e.GetRMTime()); }},
      {"ctime", [n](const E& e) { return n(e.ctime); }},
      {"rctime", [n](const E& e) { return n(e.GetRCTime()); }},
      {"state", [](const E& e) { return std::string(e.GetStateName()); }},
      {"type", [](const E& e) { return std::string(e.GetTypeName()); }},
      {"fs_error_type", [n](const E& e) { return n(e.fs_error_type); }},
      {"owner_write_times", [n](const E& e) { return n(e.owner_write_times); }},
      {"user", [](const E& e) { return Text(e.GetUserBytes()); }},
      {"owner", [](const E& e) { return e.owner.Format(); }},
      {"sig", [](const E& e) { return Text(ByteVector(e.GetSig().data(), e.GetSig().size())); }},
      {"info_hash", [](const E& e) { return Text(e.info_hash.ToBytes()); }},
      {"file_hash", [](const E& e) { return Text(e.file_hash.ToBytes()); }},
      {"file_id", [](const E& e) { return e.file_id.ToString(); }},
      {"ph_ext", [](const E& e) { return e.GetPhExt(); }},
      {"path", [](const E& e) { return e.GetPath(); }},
      {"disk path", [](const E& e) { return e.GetDiskPath(); }},
      {"link_content", [](const E& e) { return e.GetLinkContent(); }},
      {"pvi", [](const E& e) { return e.GetPVInfo().ToString(); }},
      {"have_bitfield",
       [](const E& e) { return Text(e.GetExtra() ? e.GetExtra()->have_bitfield : ByteVector()); }},
      {"passthrough",
       [](const E& e) { return Text(e.GetExtra() ? e.GetExtra()->passthrough : ByteVector()); }},
      {"epart", [](const E& e) { return Text(e.GetExtra() ? e.GetExtra()->epart : ByteVector()); }},
      {"etag", [](const E& e) { return e.GetEtag(); }},
      // An empty map prints as no map: an extra record may or may not exist.
      {"acl",
       [](const E& e) {
         return e.GetExtra() && !e.GetExtra()->acl.empty() ? AclMapToString(e.GetExtra()->acl)
                                                           : std::string();
       }},
  };
  const std::pair<const char*, uint32_t> flags[] = {
      {"dl_failed", E::kDlFailed},
      {"invalidated", E::kInvalidated},
      {"selected_for_dl", E::kSelectedForDl},
      {"select_children_for_dl", E::kSelectChildrenForDl},
      {"ignored", E::kIgnored},
      {"pending_disk_operation", E::kPendingDiskOperation},
      {"force_update", E::kForceUpdate},
      {"suffix_on_stream", E::kSuffixOnStream},
      {"placeholder", E::kPlaceholder},
      {"has_remote_copy", E::kHasRemoteCopy},
      {"waiting_full_index_from_remote", E::kWaitingFullIndexFromRemote},
      {"exists_on_disk", E::kExistsOnDisk},
      {"ever_had_remote_copy", E::kEverHadRemoteCopy},
  };
  for (const auto& [name, bit] : flags) {
    fields.push_back({name, [bit = bit](const E& e) { return FlagText(e, bit); }});
  }
  fields.push_back({"direct_transfer", [](const E& e) { return FlagText(e, E::kDirectTransfer); }});
  fields.push_back(
      {"added_with_absolute_path", [](const E& e) { return FlagText(e, E::kAddedWithAbsolutePath); }});
  return fields;
}

}  // namespace zuza
