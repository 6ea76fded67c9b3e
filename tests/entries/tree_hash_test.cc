// The entry tree's hashes: the node and tree hashes against digests made
// here from the entries' dictionaries, the incremental update, and the
// comparison and writing of hashes.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "crypto/hash.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/sha1_of.h"
#include "entries/vavo_file_entry_tree.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// Paths ending in "/" are folders, the others files.
VavoFileEntry CreatedEntryAt(std::string path) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  if (path.ends_with('/')) {
    path.pop_back();
    entry.type = EntryType::kFolder;
  } else {
    entry.size = 10;
    entry.mtime = 1000;
  }
  entry.time = 1700000000;
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

void Fill(VavoFileEntryTree& tree, std::initializer_list<const char*> paths) {
  for (const char* path : paths) ASSERT_NE(tree.AddEntry(CreatedEntryAt(path)), nullptr) << path;
}

// The digest of the entry's plain peer dictionary, made here.
ByteVector EntryDigest(const VavoFileEntry& entry) {
  BencodedDict dict;
  entry.ToDict(dict, false, nullptr);
  return Sha1Of(dict.Encode());
}

class TreeHashTest : public testing::Test {
 protected:
  TreeHashTest() : tree_(TestHashProvider(), '/') { tree_.CreateRoot("/data"); }

  VavoNode* Node(const char* path) const {
    VavoNode* node = tree_.FindNode(path);
    EXPECT_NE(node, nullptr) << path;
    return node;
  }
  VavoFileEntry* Entry(const char* path) const { return Node(path)->GetData(); }

  // What the next update recomputes.
  uint64_t Recomputed() {
    const uint64_t before = tree_.GetRecomputedHashCount();
    tree_.UpdateTreeHash();
    return tree_.GetRecomputedHashCount() - before;
  }

  VavoFileEntryTree tree_;
};

TEST_F(TreeHashTest, OnlyARootHashesToNothing) {
  EXPECT_TRUE(tree_.GetTreeHash().empty());
}

TEST_F(TreeHashTest, OneFileUnderTheRoot) {
  Fill(tree_, {"a"});
  const ByteVector a = EntryDigest(*Entry("a"));
  EXPECT_EQ(tree_.GetTreeHash(), Sha1Of(a));
  EXPECT_EQ(Node("a")->GetHash().ToBytes(), a);
  EXPECT_EQ(Node("a")->GetCombinedHash(TestHashProvider()), a);
}

TEST_F(TreeHashTest, AFileInAFolder) {
  Fill(tree_, {"d/", "d/f"});
  const ByteVector d = EntryDigest(*Entry("d"));
  const ByteVector f = EntryDigest(*Entry("d/f"));
  const ByteVector d_subtree = Sha1Of(f);
  const ByteVector d_combined = Sha1Of(d, d_subtree);
  EXPECT_EQ(tree_.GetTreeHash(), Sha1Of(d_combined));
  EXPECT_EQ(Node("d")->GetHash().ToBytes(), d);
  EXPECT_EQ(Node("d")->GetSubtreeHash().ToBytes(), d_subtree);
  EXPECT_EQ(Node("d")->GetCombinedHash(TestHashProvider()), d_combined);
  EXPECT_EQ(tree_.GetRoot()->GetSubtreeHash().ToBytes(), tree_.GetTreeHash());
}

TEST_F(TreeHashTest, ChildrenGoInNameOrder) {
  // Created out of order: the digest takes them sorted (B before a before b).
  Fill(tree_, {"b", "a", "B"});
  const ByteVector expected = [&] {
    Sha1 digest;
    for (const char* path : {"B", "a", "b"}) digest.Update(EntryDigest(*Entry(path)));
    return digest.Final();
  }();
  EXPECT_EQ(tree_.GetTreeHash(), expected);
}

TEST_F(TreeHashTest, TheProviderChoosesTheDigest) {
  // A version-4 folder hashes with SHA-256.
  const std::shared_ptr<VavoSecret> v4 = VavoSecret::Create(*VavoSecret::GenerateWithPrefixG());
  ASSERT_NE(v4, nullptr);
  VavoFileEntryTree tree(*v4, '/');
  tree.CreateRoot("/data");
  Fill(tree, {"a"});
  BencodedDict dict;
  tree.FindNode("a")->GetData()->ToDict(dict, false, nullptr);
  Sha2 entry_digest;
  entry_digest.Update(dict.Encode());
  Sha2 tree_digest;
  tree_digest.Update(entry_digest.Final());
  EXPECT_EQ(tree.GetTreeHash(), tree_digest.Final());
}

// A tree of depth 3 with siblings along the way.
class TreeUpdateTest : public TreeHashTest {
 protected:
  static constexpr std::initializer_list<const char*> kPaths = {"a/", "a/b/", "a/b/c", "a/b/c2", "a/x", "d"};

  TreeUpdateTest() {
    Fill(tree_, kPaths);
    tree_.UpdateTreeHash();
  }

  // The tree hash of a fresh tree with the same entries, after change.
  template <typename Change>
  ByteVector FreshTreeHash(Change change) {
    VavoFileEntryTree fresh(TestHashProvider(), '/');
    fresh.CreateRoot("/data");
    Fill(fresh, kPaths);
    change(fresh);
    return fresh.GetTreeHash();
  }
};

TEST_F(TreeUpdateTest, AnUnchangedTreeRecomputesNothing) {
  const ByteVector before = tree_.GetTreeHash();
  EXPECT_EQ(Recomputed(), 0u);
  EXPECT_EQ(tree_.GetTreeHash(), before);
}

TEST_F(TreeUpdateTest, OneChangeRecomputesItsPathOnly) {
  const struct {
    const char* path;
    uint64_t depth;
  } cases[] = {{"d", 1}, {"a/x", 2}, {"a/b/c", 3}, {"a/b", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ByteVector before = tree_.GetTreeHash();
    const ByteVector sibling = Node("a/b/c2")->GetHash().ToBytes();
    Entry(c.path)->StampOtime(Entry(c.path)->otime + 1);
    // The entry's hash and the subtree hash of each ancestor.
    EXPECT_EQ(Recomputed(), 1 + c.depth);
    EXPECT_NE(tree_.GetTreeHash(), before);
    EXPECT_EQ(Node(c.path)->GetHash().ToBytes(), EntryDigest(*Entry(c.path)));
    EXPECT_EQ(Node("a/b/c2")->GetHash().ToBytes(), sibling);
  }
}

TEST_F(TreeUpdateTest, TwoChangesToOneEntryCountOnce) {
  Entry("a/b/c")->SetMTime(1);
  Entry("a/b/c")->SetMTime(2);
  EXPECT_EQ(Recomputed(), 4u);
}

TEST_F(TreeUpdateTest, TheUpdatedHashIsTheHashOfAFreshTree) {
  Entry("a/b/c")->SetMTime(5);
  Entry("d")->SetPerm(0600);
  EXPECT_EQ(tree_.GetTreeHash(), FreshTreeHash([](VavoFileEntryTree& fresh) {
              fresh.FindNode("a/b/c")->GetData()->SetMTime(5);
              fresh.FindNode("d")->GetData()->SetPerm(0600);
            }));

  tree_.DeleteNode(Node("a/b/c2"));
  EXPECT_EQ(Recomputed(), 3u);  // a/b, a and the root
  EXPECT_EQ(tree_.GetTreeHash(), FreshTreeHash([](VavoFileEntryTree& fresh) {
              fresh.FindNode("a/b/c")->GetData()->SetMTime(5);
              fresh.FindNode("d")->GetData()->SetPerm(0600);
              fresh.DeleteNode(fresh.FindNode("a/b/c2"));
            }));
}

TEST_F(TreeUpdateTest, RestoredHashesAreNotComputedAgain) {
  // A folder loaded from its database: every node gets its stored hash.
  VavoFileEntryTree loaded(TestHashProvider(), '/');
  loaded.CreateRoot("/data");
  Fill(loaded, kPaths);
  for (const char* path : kPaths) {
    std::string name = path;
    if (name.ends_with('/')) name.pop_back();
    loaded.FindNode(name.c_str())->SetHash(Node(name.c_str())->GetHash().Bytes());
  }
  const uint64_t before = loaded.GetRecomputedHashCount();
  EXPECT_EQ(loaded.GetTreeHash(), tree_.GetTreeHash());
  // Subtree hashes only: the root and the six nodes.
  EXPECT_EQ(loaded.GetRecomputedHashCount() - before, 7u);
}

TEST(TreeHashEquals, Cases) {
  const ByteVector zeros20(20, 0);
  const ByteVector ones20(20, 1);
  const ByteVector twos20(20, 2);
  const ByteVector ones32(32, 1);
  const ByteVector zeros32(32, 0);
  const ByteVector none;
  const struct {
    const char* name;
    const ByteVector& bytes;
    const ByteVector& stored;
    bool equal;
  } cases[] = {
      {"same bytes", ones20, ones20, true},
      {"other bytes", ones20, twos20, false},
      {"other length", ones20, ones32, false},
      {"zeros against empty", zeros20, none, true},
      {"32 zeros against empty", zeros32, none, true},
      {"bytes against empty", ones20, none, false},
      {"empty against zeros", none, zeros20, false},
      {"empty against empty", none, none, false},
  };
  for (const auto& c : cases) EXPECT_EQ(VavoFileEntryTree::HashEquals(c.bytes, c.stored), c.equal) << c.name;
}

TEST(TreeHashWrite, Cases) {
  const ByteVector hash20(20, 0xAB);
  const ByteVector hash32(32, 0x0C);
  std::string text32;
  for (int i = 0; i < 32; ++i) text32 += "0C";
  const ByteVector none;
  const struct {
    const char* name;
    const ByteVector& hash;
    size_t expected_length;
    ByteVector bytes;
    std::string text;
    bool reported;
  } cases[] = {
      {"empty", none, 20, ByteVector(20, 0), std::string(40, '0'), false},
      {"empty of 32", none, 32, ByteVector(32, 0), std::string(64, '0'), false},
      {"expected", hash20, 20, hash20, "ABABABABABABABABABABABABABABABABABABABAB", false},
      {"too long", hash32, 20, hash32, text32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    BencodedDict dict;
    VavoFileEntryTree::WriteHashToDict(dict, "hash", c.hash, c.expected_length);
    VavoFileEntryTree::WriteHashText(dict, "text", c.hash, c.expected_length);
    EXPECT_EQ(dict.GetBytes("hash"), c.bytes);
    EXPECT_EQ(dict.GetString("text"), c.text);
    EXPECT_EQ(log.Contains("assert failed entries/tree_hash.cc"), c.reported);
  }
}

}  // namespace

}  // namespace zuza
