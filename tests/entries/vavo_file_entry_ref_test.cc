// VavoFileEntryRef: a stamped reference answers its entry while that entry
// lives in its tree as the same version, and null afterwards, without ever
// reading the memory of a destroyed entry (the tree's pool poisons freed
// pieces under AddressSanitizer, and gives them to new objects).

#include "entries/vavo_file_entry_ref.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "entries/entry_extra.h"
#include "entries/entry_liveness.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// A free-standing entry at path with the version time.
VavoFileEntry RefTestEntry(const char* path, int64_t time = 100) {
  VavoFileEntry entry;
  entry.GetOrCreateLocation().path = PathVector(path);
  entry.time = time;
  entry.owner = PeerOf(0x44);
  return entry;
}

class VavoFileEntryRefTest : public testing::Test {
 protected:
  VavoFileEntryRefTest() { tree_->CreateRoot("/data"); }

  VavoFileEntry* Add(VavoFileEntryTree& tree, const char* path, int64_t time = 100) {
    VavoFileEntry* added = tree.AddEntry(RefTestEntry(path, time));
    EXPECT_NE(added, nullptr) << path;
    return added;
  }
  VavoFileEntry* Add(const char* path, int64_t time = 100) { return Add(*tree_, path, time); }

  std::unique_ptr<VavoFileEntryTree> tree_ = std::make_unique<VavoFileEntryTree>(TestHashProvider(), '/');
};

TEST_F(VavoFileEntryRefTest, ALiveUnchangedEntryResolves) {
  VavoFileEntry* a = Add("a");
  Add("b");
  VavoFileEntryRef ref(a);
  EXPECT_FALSE(ref.IsNull());
  EXPECT_EQ(ref.Resolve(), a);
  EXPECT_EQ(ref.Get(), a);
  EXPECT_TRUE(ref.IsValid());
  // Copies resolve alike.
  VavoFileEntryRef copy = ref;
  EXPECT_EQ(copy.Resolve(), a);

  // Other entries come and go; a itself does not change.
  tree_->DeleteNode(tree_->FindNode("b"));
  Add("c");
  // The same version given again keeps the entry as it is.
  EXPECT_EQ(Add("a"), a);
  EXPECT_EQ(ref.Resolve(), a);
  EXPECT_EQ(copy.Resolve(), a);
}

TEST_F(VavoFileEntryRefTest, ANewVersionOfTheEntryAnswersNull) {
  VavoFileEntry* a = Add("a");
  VavoFileEntryRef ref(a);
  a->SetTime(a->time + 1);
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_FALSE(ref.IsValid());
  EXPECT_FALSE(ref.IsNull());
  // A reference taken anew stamps the new version.
  ref.Reset(a);
  EXPECT_EQ(ref.Resolve(), a);

  // The other stamps: a new ordinal stamp, another owner, and a version
  // copied in from outside.
  a->StampOtime(7);
  EXPECT_EQ(ref.Resolve(), nullptr);
  ref.Reset(a);
  a->owner = PeerOf(0x45);
  EXPECT_EQ(ref.Resolve(), nullptr);
  ref.Reset(a);
  EXPECT_EQ(Add("a", 500), a);
  EXPECT_EQ(ref.Resolve(), nullptr);
}

TEST_F(VavoFileEntryRefTest, AnEntryDeletedFromALiveTreeAnswersNullAlsoWhenItsSlotIsReused) {
  VavoFileEntry* a = Add("a");
  VavoFileEntryRef ref(a);
  tree_->DeleteNode(tree_->FindNode("a"));
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_FALSE(ref.IsValid());

  // The pool hands the freed piece to the next entry: the same address, the
  // same stamps but for the serial.
  VavoFileEntry* b = Add("b");
  ASSERT_EQ(b, a) << "the pool no longer reuses the last freed piece first";
  EXPECT_EQ(ref.Resolve(), nullptr);
  // A reference to the new entry resolves.
  EXPECT_EQ(VavoFileEntryRef(b).Resolve(), b);
}

TEST_F(VavoFileEntryRefTest, EntriesBelowADeletedNodeAnswerNull) {
  Add("d");
  VavoFileEntry* inner = Add("d/e");
  VavoFileEntry* deeper = Add("d/e/f");
  VavoFileEntry* kept = Add("k");
  VavoFileEntryRef inner_ref(inner), deeper_ref(deeper), kept_ref(kept);
  tree_->DeleteNode(tree_->FindNode("d"));
  EXPECT_EQ(inner_ref.Resolve(), nullptr);
  EXPECT_EQ(deeper_ref.Resolve(), nullptr);
  EXPECT_EQ(kept_ref.Resolve(), kept);

  // Deleting the root empties the tree.
  tree_->DeleteNode(tree_->GetRoot());
  EXPECT_EQ(kept_ref.Resolve(), nullptr);
}

TEST_F(VavoFileEntryRefTest, AReferenceThatOutlivesItsTreeAnswersNull) {
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("a/b");
  VavoFileEntryRef a_ref(a), b_ref(b);
  tree_.reset();
  EXPECT_EQ(a_ref.Resolve(), nullptr);
  EXPECT_EQ(b_ref.Resolve(), nullptr);
  EXPECT_FALSE(a_ref.IsValid());

  // Nor does a new tree in the same place bring it back.
  tree_ = std::make_unique<VavoFileEntryTree>(TestHashProvider(), '/');
  tree_->CreateRoot("/data");
  Add("a");
  EXPECT_EQ(a_ref.Resolve(), nullptr);
}

// A loaded entry: made in the tree's pool, bound to no node.
VavoFileEntry* RefTestLoadedEntry(VavoFileEntryTree& tree, const char* path) {
  auto* entry = TreeNew<VavoFileEntry>(tree.GetAllocator());
  entry->GetOrCreateLocation().path = PathVector(path);
  entry->owner = PeerOf(0x44);
  entry->time = 100;
  return entry;
}

TEST_F(VavoFileEntryRefTest, AnEntryReplacedByALaterRecordOfItsPathAnswersNull) {
  CaptureLog log;
  VavoFileEntry* first = RefTestLoadedEntry(*tree_, "a");
  ASSERT_TRUE(tree_->AttachEntry(first));
  VavoFileEntryRef ref(first);
  EXPECT_EQ(ref.Resolve(), first);
  VavoFileEntry* second = RefTestLoadedEntry(*tree_, "a");
  ASSERT_TRUE(tree_->AttachEntry(second));
  EXPECT_TRUE(log.Contains("assert failed entries/vavo_file_entry_tree.cc"));
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_EQ(VavoFileEntryRef(second).Resolve(), second);
}

TEST_F(VavoFileEntryRefTest, AnEntryAttachedAgainTakesANewSerial) {
  CaptureLog log;
  VavoFileEntry* entry = RefTestLoadedEntry(*tree_, "a");
  ASSERT_TRUE(tree_->AttachEntry(entry));
  VavoFileEntryRef ref(entry);
  const int32_t first_serial = entry->serial;
  // Attached a second time (its stored path given back): reported, kept.
  entry->GetOrCreateLocation().path = PathVector("a");
  ASSERT_TRUE(tree_->AttachEntry(entry));
  EXPECT_TRUE(log.Contains("assert failed entries/vavo_file_entry_tree.cc"));
  EXPECT_EQ(tree_->FindNode("a")->GetData(), entry);
  EXPECT_NE(entry->serial, first_serial);
  EXPECT_FALSE(tree_->GetLiveness().lock()->IsLive(first_serial));
  EXPECT_EQ(ref.Resolve(), nullptr);
  EXPECT_EQ(VavoFileEntryRef(entry).Resolve(), entry);
}

TEST_F(VavoFileEntryRefTest, TheTreeRecordsWhichSerialsAreLive) {
  std::shared_ptr<const EntryLiveness> liveness = tree_->GetLiveness().lock();
  ASSERT_NE(liveness, nullptr);
  Add("a");
  Add("a/b");
  Add("c");
  EXPECT_TRUE(liveness->IsLive(0));
  EXPECT_TRUE(liveness->IsLive(1));
  EXPECT_TRUE(liveness->IsLive(2));
  EXPECT_FALSE(liveness->IsLive(3));
  tree_->DeleteNode(tree_->FindNode("a"));
  EXPECT_FALSE(liveness->IsLive(0));
  EXPECT_FALSE(liveness->IsLive(1));
  EXPECT_TRUE(liveness->IsLive(2));
  Add("a");
  EXPECT_TRUE(liveness->IsLive(3));
  EXPECT_FALSE(liveness->IsLive(0)) << "serials are never reused";

  // The tree's destruction leaves the record to whoever still holds it, as
  // it was: the references hold it only weakly.
  std::weak_ptr<const EntryLiveness> weak = tree_->GetLiveness();
  liveness.reset();
  tree_.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(EntryLiveness, OneBitPerSerial) {
  EntryLiveness liveness;
  EXPECT_FALSE(liveness.IsLive(0));
  for (int32_t serial : {0, 63, 64, 200}) liveness.SetLive(serial);
  for (int32_t serial : {0, 63, 64, 200}) EXPECT_TRUE(liveness.IsLive(serial)) << serial;
  for (int32_t serial : {1, 62, 65, 199, 201, 100000}) EXPECT_FALSE(liveness.IsLive(serial)) << serial;
  liveness.SetGone(64);
  EXPECT_FALSE(liveness.IsLive(64));
  EXPECT_TRUE(liveness.IsLive(63));
  // Out of range and negative serials are never live and change nothing.
  liveness.SetGone(100000);
  liveness.SetLive(-1);
  liveness.SetGone(-1);
  EXPECT_FALSE(liveness.IsLive(-1));
  EXPECT_TRUE(liveness.IsLive(200));
}

// A version-3 folder: its secret encrypts names.
std::shared_ptr<const VavoSecret> RefTestEncryptingSecret() {
  std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateWithPrefixD());
  EXPECT_TRUE(secret && secret->SupportsEncryption());
  return secret;
}

TEST_F(VavoFileEntryRefTest, TheEncryptedIndexDoesNotOwnTheEntries) {
  std::shared_ptr<const VavoSecret> secret = RefTestEncryptingSecret();
  auto index = std::make_unique<VavoEncryptedFileTree>(*secret, '/', secret);
  index->CreateRoot("/data");
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("b");
  index->IndexEntry(a);
  index->IndexEntry(b);
  VavoFileEntryRef a_ref(a), b_ref(b);

  // An entry leaving the index stays in its tree.
  index->DeleteNode(a->encrypted_node);
  EXPECT_EQ(a->encrypted_node, nullptr);
  EXPECT_EQ(a_ref.Resolve(), a);
  // So do the entries of an index that goes.
  index.reset();
  EXPECT_EQ(a_ref.Resolve(), a);
  EXPECT_EQ(b_ref.Resolve(), b);
}

TEST(VavoFileEntryRef, AFreeStandingEntryIsComparedByItsStampsAlone) {
  VavoFileEntry entry = RefTestEntry("a");
  entry.serial = 7;
  VavoFileEntryRef ref(&entry);
  EXPECT_EQ(ref.Resolve(), &entry);
  entry.SetTime(entry.time + 1);
  EXPECT_EQ(ref.Resolve(), nullptr);
  ref.Reset(&entry);
  EXPECT_EQ(ref.Resolve(), &entry);
  entry.serial = 8;
  EXPECT_EQ(ref.Resolve(), nullptr);
}

TEST(VavoFileEntryRef, TheEmptyReference) {
  for (const VavoFileEntryRef& empty : {VavoFileEntryRef(), VavoFileEntryRef(nullptr)}) {
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.Resolve(), nullptr);
    EXPECT_EQ(empty.time, -1);
    EXPECT_EQ(empty.serial, -1);
  }
}

}  // namespace

}  // namespace zuza
