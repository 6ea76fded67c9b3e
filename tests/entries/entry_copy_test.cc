// Copies between free-standing entries; copies into and out of a tree are in
// entry_tree_test.cc.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

}  // namespace zuza
