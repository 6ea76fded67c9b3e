// Copies between free-standing entries; copies into and out of a tree are in
// entry_tree_test.cc.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fs/acl/fs_acl_posix.h"
#include "fs/entry_extra.h"
#include "fs/entry_test_keys.h"
#include "fs/pv_info.h"
#include "fs/vavo_file_entry.h"

namespace {

std::string Text(const ByteVector& bytes) {
  return bytes.ToString();
}

// Every field of the source differs from a default entry's.
VavoFileEntry FullSource() {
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
  e.rmtime = 334;
  e.ctime = 444;
  e.rctime = 445;
  e.state = EntryState::kDeleted;
  e.type = EntryType::kSymlink;
  e.fs_error_type = kFsErrorAcl;
  e.owner_write_times = VavoFileEntry::kOwnerWriteTimesNo;
  e.user.fill(0x55);
  e.owner = PeerOf(0x66);
  e.sig.fill(0x77);
  e.info_hash.Assign(std::vector<uint8_t>(20, 1));
  e.file_hash.Assign(std::vector<uint8_t>(32, 2));
  e.file_id = {8, 9};
  e.SetPhExt(".zelvd");
  e.flags = ~uint32_t{0} & ~VavoFileEntry::kChanged;
  VavoFileEntry::Extra& x = e.GetOrCreateExtra();
  x.path = PathVector("a/b");
  x.disk_path = PathVector("a/B");
  x.root_path = "/data/f";
  x.link_content = "target";
  x.pvi = VavoFileEntry::PVInfo(EntryType::kFile, 5, 100);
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

struct Field {
  const char* name;
  std::function<std::string(const VavoFileEntry&)> probe;
  bool copied;
};

std::string Flag(const VavoFileEntry& e, uint32_t bit) {
  return e.HasFlag(bit) ? "set" : "clear";
}

std::vector<Field> Fields() {
  using E = VavoFileEntry;
  auto n = [](auto value) { return std::to_string(value); };
  std::vector<Field> fields = {
      {"serial", [n](const E& e) { return n(e.serial); }, false},
      {"perm", [n](const E& e) { return n(e.perm); }, true},
      {"total_pieces", [n](const E& e) { return n(e.total_pieces); }, true},
      {"have_pieces", [n](const E& e) { return n(e.have_pieces); }, true},
      {"have_time", [n](const E& e) { return n(e.have_time); }, true},
      {"size", [n](const E& e) { return n(e.size); }, true},
      {"otime", [n](const E& e) { return n(e.otime); }, true},
      {"time", [n](const E& e) { return n(e.time); }, true},
      {"mtime", [n](const E& e) { return n(e.mtime); }, true},
      {"rmtime", [n](const E& e) { return n(e.rmtime); }, true},
      {"ctime", [n](const E& e) { return n(e.ctime); }, true},
      {"rctime", [n](const E& e) { return n(e.rctime); }, true},
      {"state", [](const E& e) { return std::string(e.GetStateName()); }, true},
      {"type", [](const E& e) { return std::string(e.GetTypeName()); }, true},
      {"fs_error_type", [n](const E& e) { return n(e.fs_error_type); }, true},
      {"owner_write_times", [n](const E& e) { return n(e.owner_write_times); }, true},
      {"user", [](const E& e) { return Text(e.GetUserBytes()); }, true},
      {"owner", [](const E& e) { return e.owner.Format(); }, true},
      {"sig", [](const E& e) { return Text(ByteVector(e.sig.data(), e.sig.size())); }, true},
      {"info_hash", [](const E& e) { return Text(e.info_hash.ToBytes()); }, true},
      {"file_hash", [](const E& e) { return Text(e.file_hash.ToBytes()); }, true},
      {"file_id", [](const E& e) { return e.file_id.ToString(); }, true},
      {"ph_ext", [](const E& e) { return e.GetPhExt(); }, true},
      {"path", [](const E& e) { return e.GetPath(); }, true},
      {"disk path", [](const E& e) { return e.GetDiskPath(); }, true},
      {"link_content", [](const E& e) { return e.GetLinkContent(); }, true},
      {"pvi", [](const E& e) { return e.GetPVInfo().ToString(); }, true},
      {"have_bitfield",
       [](const E& e) { return Text(e.GetExtra() ? e.GetExtra()->have_bitfield : ByteVector()); }, true},
      {"passthrough",
       [](const E& e) { return Text(e.GetExtra() ? e.GetExtra()->passthrough : ByteVector()); }, true},
      {"epart", [](const E& e) { return Text(e.GetExtra() ? e.GetExtra()->epart : ByteVector()); }, true},
      {"etag", [](const E& e) { return e.GetEtag(); }, true},
      {"acl", [](const E& e) { return e.GetExtra() ? AclMapToString(e.GetExtra()->acl) : std::string(); },
       true},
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
    fields.push_back({name, [bit = bit](const E& e) { return Flag(e, bit); }, true});
  }
  fields.push_back({"direct_transfer", [](const E& e) { return Flag(e, E::kDirectTransfer); }, false});
  fields.push_back(
      {"added_with_absolute_path", [](const E& e) { return Flag(e, E::kAddedWithAbsolutePath); }, false});
  return fields;
}

// A target whose own flags differ from the source's both ways.
VavoFileEntry Target() {
  VavoFileEntry target;
  target.flags = 0;
  return target;
}

void ExpectCopied(const VavoFileEntry& source, const VavoFileEntry& before, const VavoFileEntry& after,
                  const char* how) {
  for (const Field& field : Fields()) {
    ASSERT_NE(field.probe(before), field.probe(source)) << field.name << ": the case shows nothing";
    if (field.copied) {
      EXPECT_EQ(field.probe(after), field.probe(source)) << how << ": " << field.name;
    } else {
      EXPECT_EQ(field.probe(after), field.probe(before)) << how << ": " << field.name;
    }
  }
}

TEST(EntryCopy, CopiesTheVersionAndLocalStateButNotTheEntrysOwnFlags) {
  VavoFileEntry source = FullSource();
  source.SetFlag(VavoFileEntry::kAddedWithAbsolutePath, false);
  VavoFileEntry before = Target();
  before.SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true);
  before.SetFlag(VavoFileEntry::kDirectTransfer, false);

  VavoFileEntry assigned = Target();
  assigned.SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true);
  assigned.Assign(source);
  ExpectCopied(source, before, assigned, "Assign");

  VavoFileEntry by_operator = Target();
  by_operator.SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true);
  by_operator = source;
  ExpectCopied(source, before, by_operator, "operator=");

  VavoFileEntry constructed(source);
  VavoFileEntry fresh;
  for (const Field& field : Fields()) {
    if (std::string(field.name) == "serial") {
      EXPECT_EQ(constructed.serial, -1);
    }
    if (std::string(field.name) == "direct_transfer" ||
        std::string(field.name) == "added_with_absolute_path") {
      EXPECT_EQ(field.probe(constructed), field.probe(fresh)) << field.name;
    } else if (field.copied) {
      EXPECT_EQ(field.probe(constructed), field.probe(source)) << "copy constructor: " << field.name;
    }
  }
  EXPECT_EQ(constructed.node, nullptr);
}

TEST(EntryCopy, CopiesOwnTheirAcls) {
  VavoFileEntry source = FullSource();
  VavoFileEntry copy(source);
  const FSAclBase* original = source.GetExtra()->acl.at(0).get();
  EXPECT_NE(copy.GetExtra()->acl.at(0).get(), original);
  source.GetOrCreateExtra().acl.clear();
  EXPECT_EQ(copy.GetExtra()->acl.size(), 1u);
}

TEST(EntryCopy, ACopyWithoutExtraPartsEmptiesThoseOfTheTarget) {
  VavoFileEntry target(FullSource());
  VavoFileEntry bare;
  target.Assign(bare);
  EXPECT_EQ(target.GetLinkContent(), "");
  EXPECT_EQ(target.GetEtag(), "");
  EXPECT_EQ(target.GetPVInfo().type, EntryType::kUnknown);
  EXPECT_TRUE(target.GetExtra()->acl.empty());
  EXPECT_EQ(target.GetPath(), "");
}

TEST(EntryCopy, ChangedIsCopiedUnlessThePlaceholderExtensionChanges) {
  VavoFileEntry source;
  source.SetFlag(VavoFileEntry::kChanged, false);
  VavoFileEntry same_extension;
  same_extension.Assign(source);
  EXPECT_FALSE(same_extension.HasFlag(VavoFileEntry::kChanged));

  VavoFileEntry other_extension;
  other_extension.SetPhExt(".zelvd");
  other_extension.Assign(source);
  EXPECT_TRUE(other_extension.HasFlag(VavoFileEntry::kChanged));
  EXPECT_TRUE(other_extension.IsDefaultPhExt());
}

TEST(EntryCopy, AnEntryAssignedToItselfStaysWhole) {
  VavoFileEntry entry = FullSource();
  VavoFileEntry& same = entry;
  entry = same;
  EXPECT_EQ(entry.GetLinkContent(), "target");
  EXPECT_EQ(entry.GetPath(), "a/b");
  EXPECT_EQ(entry.GetExtra()->acl.size(), 1u);
}

}  // namespace
