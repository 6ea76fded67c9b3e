// Entries saved into the folder database and loaded back, as the files
// controller does it: changed entries of the tree in one batch, all records
// read back in path order into a fresh tree.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "permissions/fs_acl.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class VavoDbEntriesTest : public ::testing::Test {
 protected:
  VavoDbEntriesTest() {
    RegisterSettings(settings_.get());
    tree_.CreateRoot("/data/f");
  }

  VavoFileEntry* Add(VavoFileEntryTree& tree, const char* path, EntryType type, int64_t size) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.size = size;
    entry.time = 1700000000 + size;
    entry.mtime = 1600000000 + size;
    entry.perm = 0644;
    entry.otime = 42 + size;
    if (size > 0) {
      std::array<uint8_t, 20> hash;
      hash.fill(static_cast<uint8_t>(size));
      entry.file_hash.Assign(hash);
      entry.total_pieces = 1;
      entry.have_pieces = 1;
    }
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = tree.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  // Saves the changed entries in one batch and clears their flag once saved.
  int SaveChanged(VavoDb& db) {
    int saved = 0;
    SQLiteTransaction transaction(&db.GetFilesDb());
    SQLiteStatement cached;
    for (auto it = tree_.Begin(); it != tree_.End(); it.Next()) {
      VavoFileEntry* entry = it.Get()->GetData();
      if (entry == nullptr || !entry->HasFlag(VavoFileEntry::kChanged)) continue;
      EXPECT_TRUE(db.SaveEntry(*entry, cached)) << entry->GetPath();
      entry->SetFlag(VavoFileEntry::kChanged, false);
      ++saved;
    }
    EXPECT_EQ(transaction.Commit(), 0);
    return saved;
  }

  // Every record of the database, read into a fresh tree.
  std::unique_ptr<VavoFileEntryTree> Load(VavoDb& db) {
    auto loaded = std::make_unique<VavoFileEntryTree>(TestHashProvider(), '/');
    loaded->CreateRoot("/data/f");
    for (VavoDbRowCursor row = db.IterateFiles(); !row.AtEnd(); row.Next()) {
      ByteVector record;
      row.Reader().ReadBlob(record);
      VavoFileEntry entry;
      EntryHash node_hash, encrypted_node_hash;
      EXPECT_TRUE(entry.Construct(record, &node_hash, &encrypted_node_hash, PosixAclMode::kIds));
      EXPECT_NE(loaded->AddEntry(entry), nullptr) << entry.GetPath();
    }
    return loaded;
  }

  // Each entry of the tree has its equal, compared by database record, in the
  // other tree, and the trees hold as many.
  void ExpectSameEntries(const VavoFileEntryTree& expected, const VavoFileEntryTree& actual) {
    EXPECT_EQ(expected.GetNodeCount(), actual.GetNodeCount());
    for (auto it = expected.Begin(); it != expected.End(); it.Next()) {
      const VavoFileEntry* entry = it.Get()->GetData();
      const std::string path = entry->GetPath();
      VavoNode* node = actual.FindNode(path);
      ASSERT_NE(node, nullptr) << path;
      ASSERT_NE(node->GetData(), nullptr) << path;
      ByteVector want, got;
      entry->Serialize(&want);
      node->GetData()->Serialize(&got);
      EXPECT_EQ(got, want) << path;
      EXPECT_EQ(node->GetData()->size, entry->size) << path;
      EXPECT_EQ(node->GetData()->file_hash, entry->file_hash) << path;
    }
  }

  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  VavoFileEntryTree tree_{TestHashProvider(), '/'};
};

TEST_F(VavoDbEntriesTest, SavedChangedEntriesLoadBackEqual) {
  Add(tree_, "a", EntryType::kFolder, 0);
  Add(tree_, "a/file", EntryType::kFile, 1000);
  Add(tree_, "a/empty", EntryType::kEmpty, 0);
  Add(tree_, "a-b", EntryType::kFolder, 0);
  Add(tree_, "a-b/deep name ünïcode", EntryType::kFile, 7);
  {
    VavoDb db(dir_.Path("f1.db"), nullptr, nullptr);
    db.Open(false, *settings_);
    EXPECT_EQ(SaveChanged(db), 5);
    EXPECT_EQ(db.GetLastResult(), 0);
  }
  for (bool preload : {true, false}) {
    SCOPED_TRACE(preload);
    VavoDb db(dir_.Path("f1.db"), nullptr, nullptr);
    db.Open(preload, *settings_);
    ExpectSameEntries(tree_, *Load(db));
    EXPECT_EQ(db.GetLastResult(), 0);
  }
}

TEST_F(VavoDbEntriesTest, OnlyChangedEntriesAreWrittenAgain) {
  Add(tree_, "a", EntryType::kFolder, 0);
  VavoFileEntry* file = Add(tree_, "a/file", EntryType::kFile, 1000);
  VavoDb db(dir_.Path("f1.db"), nullptr, nullptr);
  db.Open(false, *settings_);
  EXPECT_EQ(SaveChanged(db), 2);
  file->SetMTime(1234);
  EXPECT_EQ(SaveChanged(db), 1);
  auto loaded = Load(db);
  ExpectSameEntries(tree_, *loaded);
  EXPECT_EQ(loaded->FindNode("a/file")->GetData()->mtime, 1234);
}

TEST_F(VavoDbEntriesTest, SaveEntryRefusesOnAConnectionInError) {
  Add(tree_, "a", EntryType::kFolder, 0);
  VavoDb db(dir_.Path("f1.db"), nullptr, nullptr);
  db.Open(false, *settings_);
  EXPECT_FALSE(db.GetMainDb().Exec("bogus"));
  SQLiteStatement cached;
  EXPECT_FALSE(db.SaveEntry(*tree_.FindNode("a")->GetData(), cached));
  EXPECT_FALSE(cached.IsPrepared());
}

}  // namespace

}  // namespace zuza
