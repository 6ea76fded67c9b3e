// The history of an entry tree's states.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry_tree.h"

namespace zuza {

namespace {

using OwnerTimes = decltype(TreeState::owner_times);

class TreeHistoryTest : public testing::Test {
 protected:
  TreeHistoryTest() : tree_(TestHashProvider(), '/') {
    tree_.CreateRoot("/data");
    for (const char* path : {"a", "b", "c", "d"}) {
      VavoFileEntry entry;
      entry.state = EntryState::kCreated;
      entry.type = EntryType::kFolder;
      entry.GetOrCreateLocation().path = PathVector(path);
      EXPECT_NE(tree_.AddEntry(entry), nullptr);
    }
  }

  VavoFileEntry* Entry(const char* path) const { return tree_.FindNode(path)->GetData(); }

  // A new version of a, recorded; returns the new tree hash.
  ByteVector RecordChange(int64_t otime) {
    Entry("a")->StampOtime(otime);
    tree_.UpdateTreeHash();
    tree_.RecordTreeState();
    return tree_.GetTreeHash();
  }

  VavoFileEntryTree tree_;
};

TEST_F(TreeHistoryTest, ANewTreeHoldsOneEmptyRecord) {
  ASSERT_EQ(tree_.GetTreeHistory().size(), 1u);
  EXPECT_TRUE(tree_.GetTreeHistory().front().hash.empty());
  EXPECT_TRUE(tree_.GetTreeHistory().front().owner_times.empty());
  // Nothing computed yet: the tree hash is the empty record's.
  tree_.RecordTreeState();
  EXPECT_EQ(tree_.GetTreeHistory().size(), 1u);
}

TEST_F(TreeHistoryTest, AStateIsRecordedOnce) {
  const ByteVector hash = tree_.GetTreeHash();
  tree_.RecordTreeState();
  tree_.RecordTreeState();
  ASSERT_EQ(tree_.GetTreeHistory().size(), 2u);
  EXPECT_EQ(tree_.GetTreeHistory().front().hash, hash);
}

TEST_F(TreeHistoryTest, OwnerTimesHoldTheNewestOtimePerOwner) {
  const PeerID first = PeerOf(0x21);
  const PeerID second = PeerOf(0x7f);
  const struct {
    const char* path;
    const PeerID& owner;
    int64_t otime;
  } entries[] = {
      {"a", first, 9},
      {"b", first, 5},
      // Compared unsigned: a negative stamp is the largest.
      {"c", second, -1},
      {"d", second, 3},
  };
  for (const auto& e : entries) {
    Entry(e.path)->owner = e.owner;
    Entry(e.path)->StampOtime(e.otime);
  }
  tree_.UpdateTreeHash();
  tree_.RecordTreeState();
  EXPECT_EQ(tree_.GetTreeHistory().front().owner_times,
            (OwnerTimes{{first.bytes(), 9}, {second.bytes(), std::numeric_limits<uint64_t>::max()}}));
}

TEST_F(TreeHistoryTest, BoundedNewestFirst) {
  std::vector<ByteVector> hashes;
  for (int64_t otime = 1; otime <= 1000; ++otime) hashes.push_back(RecordChange(otime));

  const auto& history = tree_.GetTreeHistory();
  ASSERT_EQ(history.size(), VavoFileEntryTree::kMaxTreeStates);
  EXPECT_TRUE(history.back().hash.empty());
  for (size_t i = 0; i < hashes.size(); ++i) ASSERT_EQ(history[i].hash, hashes[hashes.size() - 1 - i]) << i;
  EXPECT_EQ(history.front().owner_times, (OwnerTimes{{PeerID().bytes(), 1000}}));

  // From here each new state drops the oldest.
  RecordChange(1001);
  ASSERT_EQ(history.size(), VavoFileEntryTree::kMaxTreeStates);
  EXPECT_EQ(history.back().hash, hashes.front());
  EXPECT_EQ(history.front().owner_times, (OwnerTimes{{PeerID().bytes(), 1001}}));
}

TEST_F(TreeHistoryTest, ClearLeavesOneEmptyRecord) {
  RecordChange(1);
  RecordChange(2);
  tree_.ClearTreeHistory();
  ASSERT_EQ(tree_.GetTreeHistory().size(), 1u);
  EXPECT_TRUE(tree_.GetTreeHistory().front().hash.empty());
  EXPECT_TRUE(tree_.GetTreeHistory().front().owner_times.empty());
  // The unchanged tree's state is new to the cleared history.
  tree_.RecordTreeState();
  EXPECT_EQ(tree_.GetTreeHistory().size(), 2u);
}

}  // namespace

}  // namespace zuza
