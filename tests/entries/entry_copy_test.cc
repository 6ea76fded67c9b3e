// Copies between free-standing entries; copies into and out of a tree are in
// entry_tree_test.cc.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/entry_fields.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

namespace {

// Fields that a copy leaves as the target had them.
bool IsCopied(const EntryField& field) {
  std::string name = field.name;
  return name != "serial" && name != "direct_transfer" && name != "added_with_absolute_path";
}

// A target whose own flags differ from the source's both ways.
VavoFileEntry Target() {
  VavoFileEntry target;
  target.flags = 0;
  return target;
}

void ExpectCopied(const VavoFileEntry& source, const VavoFileEntry& before, const VavoFileEntry& after,
                  const char* how) {
  for (const EntryField& field : EntryFields()) {
    ASSERT_NE(field.probe(before), field.probe(source)) << field.name << ": the case shows nothing";
    if (IsCopied(field)) {
      EXPECT_EQ(field.probe(after), field.probe(source)) << how << ": " << field.name;
    } else {
      EXPECT_EQ(field.probe(after), field.probe(before)) << how << ": " << field.name;
    }
  }
}

TEST(EntryCopy, CopiesTheVersionAndLocalStateButNotTheEntrysOwnFlags) {
  VavoFileEntry source = FullEntry();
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
  for (const EntryField& field : EntryFields()) {
    if (std::string(field.name) == "serial") {
      EXPECT_EQ(constructed.serial, -1);
    }
    if (std::string(field.name) == "direct_transfer" ||
        std::string(field.name) == "added_with_absolute_path") {
      EXPECT_EQ(field.probe(constructed), field.probe(fresh)) << field.name;
    } else if (IsCopied(field)) {
      EXPECT_EQ(field.probe(constructed), field.probe(source)) << "copy constructor: " << field.name;
    }
  }
  EXPECT_EQ(constructed.node, nullptr);
}

TEST(EntryCopy, CopiesOwnTheirAcls) {
  VavoFileEntry source = FullEntry();
  VavoFileEntry copy(source);
  const FSAclBase* original = source.GetExtra()->acl.at(0).get();
  EXPECT_NE(copy.GetExtra()->acl.at(0).get(), original);
  source.GetOrCreateExtra().acl.clear();
  EXPECT_EQ(copy.GetExtra()->acl.size(), 1u);
}

TEST(EntryCopy, ACopyWithoutExtraPartsEmptiesThoseOfTheTarget) {
  VavoFileEntry target(FullEntry());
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
  VavoFileEntry entry = FullEntry();
  VavoFileEntry& same = entry;
  entry = same;
  EXPECT_EQ(entry.GetLinkContent(), "target");
  EXPECT_EQ(entry.GetPath(), "a/b");
  EXPECT_EQ(entry.GetExtra()->acl.size(), 1u);
}

// A move takes over the records of a free-standing entry: what it makes is
// what the copy would be, and the source stays an entry every use accepts.
TEST(EntryCopy, AMoveMakesTheCopyAndLeavesTheSourceUsable) {
  static_assert(std::is_nothrow_move_constructible_v<VavoFileEntry>, "vectors of entries grow without copies");
  struct Case {
    const char* what;
    VavoFileEntry (*make)();
  };
  const Case cases[] = {
      {"every field set", [] { return FullEntry(); }},
      {"own flags set",
       [] {
         VavoFileEntry entry = FullEntry();
         entry.SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true);
         entry.SetFlag(VavoFileEntry::kDirectTransfer, true);
         return entry;
       }},
      {"another placeholder extension, unchanged",
       [] {
         VavoFileEntry entry;
         entry.SetPhExt(".zelvd");
         entry.SetFlag(VavoFileEntry::kChanged, false);
         return entry;
       }},
      {"the default extension, unchanged",
       [] {
         VavoFileEntry entry = FullEntry();
         entry.SetPhExt(VavoFileEntry::kDefaultPhExt);
         entry.SetFlag(VavoFileEntry::kChanged, false);
         return entry;
       }},
      {"a default entry", [] { return VavoFileEntry(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VavoFileEntry source = c.make();
    const VavoFileEntry copy(source);
    VavoFileEntry moved_from = c.make();
    moved_from.serial = 7;
    moved_from.post_download_pending = true;
    const VavoFileEntry moved(std::move(moved_from));
    for (const EntryField& field : EntryFields())
      EXPECT_EQ(field.probe(moved), field.probe(copy)) << field.name;
    EXPECT_EQ(moved.serial, -1);
    EXPECT_FALSE(moved.post_download_pending);

    EXPECT_EQ(moved_from.GetPath(), "");
    EXPECT_EQ(moved_from.GetLinkContent(), "");
    EXPECT_EQ(moved_from.GetPVInfo().type, EntryType::kUnknown);
    const VavoFileEntry of_moved_from(moved_from);
    EXPECT_EQ(of_moved_from.GetPath(), "");
    moved_from.Assign(source);
    for (const EntryField& field : EntryFields()) {
      if (IsCopied(field)) {
        EXPECT_EQ(field.probe(moved_from), field.probe(source)) << "taken anew: " << field.name;
      }
    }
  }
}

TEST(EntryCopy, EntriesMovedWithTheirVectorKeepTheirRecords) {
  std::vector<VavoFileEntry> entries;
  entries.push_back(FullEntry());
  const FSAclBase* acl = entries[0].GetExtra()->acl.at(0).get();
  // Growing moves the entries over; their records go with them.
  while (entries.size() < 40) entries.emplace_back();
  EXPECT_EQ(entries[0].GetExtra()->acl.at(0).get(), acl);
  EXPECT_EQ(entries[0].GetPath(), "a/b");
  EXPECT_EQ(entries[0].GetLinkContent(), "target");
}

}  // namespace

}  // namespace zuza
