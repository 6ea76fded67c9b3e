#include <gtest/gtest.h>

#include "entries/availability_info.h"
#include "entries/availability_tree_fixture.h"
#include "entries/vavo_file_entry_tree.h"

namespace zuza {

namespace {

constexpr uint32_t kGeneration2 = 0x0104001A;

class TreeAvailabilityTest : public testing::Test {
 protected:
  VavoFileEntryTree& Tree() { return *fixture_.tree; }
  VavoFileEntry* Entry(const char* path) { return Tree().FindNode(path)->GetData(); }

  AvailabilityFixture fixture_;
};

TEST_F(TreeAvailabilityTest, OneRecordPerGenerationKeptUntilSomethingChanges) {
  const struct {
    uint32_t version;
    const char* golden;
  } cases[] = {{0x01040019, "1"}, {kGeneration2, "2"}, {0x02050000, "3"}, {0x02060000, "4"}};
  for (const auto& c : cases) {
    AvailabilityInfo& record = Tree().GetAvailabilityInfo(c.version);
    EXPECT_EQ(record.GetBits(), fixture_.streams.at(c.golden)) << c.golden;
    EXPECT_EQ(&Tree().GetPeerAvailability(c.version), &record.GetHash());
  }
  // Another version of the same generation, with nothing changed: the same
  // record.
  AvailabilityInfo* kept = &Tree().GetAvailabilityInfo(kGeneration2);
  EXPECT_EQ(&Tree().GetAvailabilityInfo(0x0204FFFF), kept);

  // A new have count reaches the records through the changed mark.
  VavoFileEntry* file = Entry("d/f");
  file->have_pieces = 10;
  file->SetNodesChanged();
  AvailabilityInfo& rebuilt = Tree().GetAvailabilityInfo(kGeneration2);
  EXPECT_NE(rebuilt.GetBits(), fixture_.streams.at("2"));
}

TEST_F(TreeAvailabilityTest, BuildingTakesInEveryNode) {
  Tree().GetAvailabilityInfo(kGeneration2);
  for (auto it = Tree().Begin(); it != Tree().End(); it.Next())
    EXPECT_EQ(it.Get()->GetFlags() & VavoNode::kNodeChanged, 0) << it.Get()->GetPath('/');
  EXPECT_EQ(Tree().GetRoot()->GetFlags() & VavoNode::kNodeChanged, 0);

  // A mark below runs up to the root, and only then are the records dropped.
  Entry("d/e")->SetNodesChanged();
  EXPECT_NE(Tree().GetRoot()->GetFlags() & VavoNode::kNodeChanged, 0);
  Tree().DropAvailabilityIfChanged();
  EXPECT_EQ(Tree().GetRoot()->GetFlags() & VavoNode::kNodeChanged, 0);
}

}  // namespace

}  // namespace zuza
