// New local versions made for a path, and moving a free-standing entry.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/entry_vectors.h"
#include "entries/vavo_file_entry.h"
#include "identity/scoped_local_peer_id.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/test_now.h"

namespace zuza {

namespace {

class EntryConstructionTest : public ::testing::Test {
 protected:
  EntryConstructionTest() { CachedWallClockSeconds = kNow; }

  FakeClock clock_;
  ScopedLocalPeerId local_{PeerOf(0x20)};
  std::shared_ptr<FolderKey> key_ = SecretKey();
  std::map<std::string, std::string> vectors_ = LoadEntryVectors();
};

TEST_F(EntryConstructionTest, ANewItemAtAPathIsACreatedLocalVersion) {
  VavoFileEntry entry =
      VavoFileEntry::ConstructForPath(*key_, PathVector("docs"), "/data/f", EntryType::kFolder);
  EXPECT_EQ(entry.state, EntryState::kCreated);
  EXPECT_EQ(entry.type, EntryType::kFolder);
  EXPECT_EQ(entry.serial, -1);
  EXPECT_EQ(entry.GetPhExt(), ".zelv");
  EXPECT_EQ(entry.time, kNow);
  EXPECT_EQ(entry.otime, 0);
  EXPECT_EQ(entry.mtime, -1);
  EXPECT_EQ(entry.GetRMTime(), -1);
  EXPECT_EQ(entry.ctime, -1);
  EXPECT_EQ(entry.GetRCTime(), -1);
  EXPECT_EQ(entry.have_time, 0);
  EXPECT_EQ(entry.flags, VavoFileEntry::kChanged | VavoFileEntry::kSelectedForDl);
  EXPECT_EQ(entry.owner, PeerOf(0x20));
  EXPECT_EQ(entry.GetUserBytes(), ByteVector(32, 0));
  EXPECT_FALSE(entry.HasSig());
  EXPECT_TRUE(entry.file_hash.IsEmpty());
  EXPECT_FALSE(entry.file_id.IsSet());
  EXPECT_EQ(entry.node, nullptr);
  EXPECT_EQ(entry.GetPath(), "docs");
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/docs");
  EXPECT_EQ(LowerHex(entry.info_hash.ToBytes()), vectors_.at("info.v1.folder"));
}

TEST_F(EntryConstructionTest, TheInfoHashOfANewItemWithContentCoversTheContent) {
  VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
      *key_, PathVector("docs/a.txt"), "/data/f", ByteVector(20, 0xab), 1, 1000, EntryType::kFile);
  EXPECT_EQ(entry.file_hash.ToBytes(), ByteVector(20, 0xab));
  EXPECT_EQ(entry.total_pieces, 1u);
  EXPECT_EQ(entry.size, 1000);
  EXPECT_EQ(entry.have_time, kNow);
  EXPECT_EQ(entry.have_pieces, 0u);
  EXPECT_EQ(LowerHex(entry.info_hash.ToBytes()), vectors_.at("info.v1.file"));

  ManagedKeyDouble managed(ByteVector(20, 0x11), ByteVector(32, 0x5a), PeerOf(0x21));
  VavoFileEntry owned = VavoFileEntry::ConstructForPathWithContent(managed, PathVector("x"), "/data/f", {}, 0,
                                                                   0, EntryType::kEmpty);
  EXPECT_EQ(owned.owner, PeerOf(0x21));
  EXPECT_EQ(owned.GetUserBytes(), ByteVector(32, 0x5a));
}

TEST_F(EntryConstructionTest, SetPathMovesTheItemAndKeepsADifferentDiskName) {
  struct Case {
    const char* what;
    const char* disk_path;  // stored before the move; "" for none
    const char* new_path;
    const char* disk_after;
    const char* name_on_disk_after;
  };
  const Case cases[] = {
      {"same names", "", "c/d", "/data/f/c/d", ""},
      {"a different disk name", "a/B", "c/d", "/data/f/c/B", "B"},
      {"a disk path spelled as the path", "a/b", "c/d", "/data/f/c/d", ""},
      {"a different disk folder only", "A/b", "c/d", "/data/f/c/d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *key_, PathVector("a/b"), "/data/f", ByteVector(20, 0xab), 1, 1000, EntryType::kFile);
    entry.GetOrCreateLocation().disk_path = PathVector(c.disk_path);
    entry.SetFlag(VavoFileEntry::kChanged, false);
    entry.SetPath(*key_, PathVector(c.new_path));
    EXPECT_EQ(entry.GetPath(), c.new_path);
    EXPECT_EQ(entry.GetDiskPath(), c.disk_after);
    EXPECT_EQ(entry.GetNameOnDisk(), c.name_on_disk_after);
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));

    VavoFileEntry fresh = VavoFileEntry::ConstructForPathWithContent(
        *key_, PathVector(c.new_path), "/data/f", ByteVector(20, 0xab), 1, 1000, EntryType::kFile);
    EXPECT_EQ(entry.info_hash, fresh.info_hash) << "named by its new path";
  }
}

}  // namespace

}  // namespace zuza
