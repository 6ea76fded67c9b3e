#include "entries/vavo_encrypted_file_tree.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/sha1_of.h"
#include "files/token_vector.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// A version-3 folder: its secret encrypts names and entries, and hashes with
// SHA-1.
std::shared_ptr<const VavoSecret> EncryptingSecret() {
  std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateWithPrefixD());
  EXPECT_TRUE(secret && secret->SupportsEncryption());
  return secret;
}

class VavoEncryptedFileTreeTest : public testing::Test {
 protected:
  VavoEncryptedFileTreeTest()
      : secret_(EncryptingSecret()), tree_(*secret_, '/'), index_(*secret_, '/', secret_) {
    tree_.CreateRoot("/data");
    index_.CreateRoot("/data");
  }

  // Adds the entries to the main tree and indexes each, as the files
  // controller does; paths ending in "/" are folders.
  void Add(std::initializer_list<std::string> paths) {
    for (std::string path : paths) {
      VavoFileEntry entry;
      entry.state = EntryState::kCreated;
      entry.type = EntryType::kFile;
      entry.size = 3;
      entry.mtime = 100;
      if (path.ends_with('/')) {
        path.pop_back();
        entry.type = EntryType::kFolder;
      }
      entry.GetOrCreateLocation().path = PathVector(path);
      VavoFileEntry* added = tree_.AddEntry(entry);
      ASSERT_NE(added, nullptr) << path;
      index_.IndexEntry(added);
      added->ForceMarkEncryptedNodeChanged();
    }
  }

  VavoFileEntry* Entry(const char* path) const { return tree_.FindNode(path)->GetData(); }

  std::string EncryptedPath(const VavoFileEntry& entry) const {
    TokenVector path;
    entry.GetEncryptedPath(path, *secret_);
    return path.Join('/', 0);
  }

  std::shared_ptr<const VavoSecret> secret_;
  VavoFileEntryTree tree_;
  VavoEncryptedFileTree index_;
};

TEST_F(VavoEncryptedFileTreeTest, EntriesAreFoundUnderTheirEncryptedPaths) {
  Add({"a/", "a/b"});
  VavoFileEntry* b = Entry("a/b");
  const std::string encrypted = EncryptedPath(*b);
  ASSERT_NE(encrypted, "a/b");
  VavoNode* node = index_.FindNode(encrypted);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node, b->encrypted_node);
  EXPECT_EQ(node->GetData(), b);
  EXPECT_EQ(index_.FindNode(EncryptedPath(*Entry("a"))), Entry("a")->encrypted_node);
  EXPECT_EQ(index_.FindNode("a/b"), nullptr);
  EXPECT_EQ(index_.FindNode("a"), nullptr);
  // The entry stays the main tree's.
  EXPECT_EQ(b->node, tree_.FindNode("a/b"));
}

TEST_F(VavoEncryptedFileTreeTest, AMissingParentIsReported) {
  VavoFileEntry entry;
  entry.GetOrCreateLocation().path = PathVector("a");
  tree_.AddEntry(entry);
  entry.GetOrCreateLocation().path = PathVector("a/b");
  VavoFileEntry* b = tree_.AddEntry(entry);
  ASSERT_NE(b, nullptr);

  CaptureLog log;
  index_.IndexEntry(b);
  EXPECT_TRUE(log.Contains("assert failed entries/vavo_encrypted_file_tree.cc"));
  EXPECT_EQ(b->encrypted_node, nullptr);
  EXPECT_TRUE(index_.GetRoot()->GetChildren().IsEmpty());
  EXPECT_EQ(index_.GetTail(), index_.GetRoot());
}

TEST_F(VavoEncryptedFileTreeTest, IndexingCountsNothing) {
  Add({"a/", "a/b", "c"});
  EXPECT_EQ(index_.GetNodeCount(), 1u);
  EXPECT_EQ(index_.GetNextSerial(), 0u);
  EXPECT_EQ(Entry("a")->serial, 0);
  EXPECT_EQ(Entry("a/b")->serial, 1);
  EXPECT_EQ(Entry("c")->serial, 2);
  EXPECT_EQ(tree_.GetNextSerial(), 3u);
  // Yet every node is on the index's node list.
  int listed = 0;
  for (auto it = index_.Begin(); it != index_.End(); it.Next()) ++listed;
  EXPECT_EQ(listed, 3);
}

TEST_F(VavoEncryptedFileTreeTest, HashesAreOverTheEncryptedDictionaries) {
  Add({"a"});
  BencodedDict encrypted;
  Entry("a")->ToDict(encrypted, true, secret_.get());
  const ByteVector hash = Sha1Of(encrypted.Encode());
  EXPECT_EQ(index_.GetTreeHash(), Sha1Of(hash));
  EXPECT_EQ(Entry("a")->encrypted_node->GetHash().ToBytes(), hash);

  BencodedDict plain;
  Entry("a")->ToDict(plain, false, nullptr);
  EXPECT_EQ(tree_.GetTreeHash(), Sha1Of(Sha1Of(plain.Encode())));
  EXPECT_NE(index_.GetTreeHash(), tree_.GetTreeHash());
}

TEST_F(VavoEncryptedFileTreeTest, AChangeIsRecomputedInBothTrees) {
  Add({"a/", "a/b", "a/c", "d"});
  const ByteVector main_before = tree_.GetTreeHash();
  const ByteVector index_before = index_.GetTreeHash();
  const uint64_t main_count = tree_.GetRecomputedHashCount();
  const uint64_t index_count = index_.GetRecomputedHashCount();

  Entry("a/b")->SetMTime(200);
  EXPECT_TRUE(Entry("a/b")->IsNodeHashDirty());
  EXPECT_TRUE(Entry("a/b")->IsEncryptedNodeHashDirty());
  EXPECT_NE(tree_.GetTreeHash(), main_before);
  EXPECT_NE(index_.GetTreeHash(), index_before);
  // Each tree: the entry's hash, its folder's and the root's subtree hashes.
  EXPECT_EQ(tree_.GetRecomputedHashCount() - main_count, 3u);
  EXPECT_EQ(index_.GetRecomputedHashCount() - index_count, 3u);
}

TEST_F(VavoEncryptedFileTreeTest, DeletingAnIndexNodeLeavesTheEntry) {
  Add({"a/", "a/b"});
  VavoFileEntry* b = Entry("a/b");
  index_.DeleteNode(b->encrypted_node);
  EXPECT_EQ(b->encrypted_node, nullptr);
  EXPECT_EQ(index_.FindNode(EncryptedPath(*b)), nullptr);
  EXPECT_EQ(tree_.FindNode("a/b")->GetData(), b);
  // Later changes reach the main tree only.
  b->SetMTime(300);
  EXPECT_EQ(b->mtime, 300);
  EXPECT_TRUE(b->IsNodeHashDirty());

  // The whole index may go first; the main tree keeps its entries.
  index_.DeleteNode(index_.GetRoot());
  EXPECT_EQ(Entry("a")->encrypted_node, nullptr);
  EXPECT_EQ(tree_.FindNode("a")->GetData()->GetPath(), "a");
}

}  // namespace

}  // namespace zuza
