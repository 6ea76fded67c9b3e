// Names and paths of free-standing entries; those of entries in a tree are in
// entry_tree_test.cc.

#include <gtest/gtest.h>

#include <string>

#include "entries/entry_extra.h"
#include "entries/path_hash_of_ab.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

namespace {

VavoFileEntry Entry(const char* path, const char* root = "/data/f", EntryType type = EntryType::kFile) {
  VavoFileEntry entry;
  entry.type = type;
  VavoFileEntry::Location& at = entry.GetOrCreateLocation();
  at.path = PathVector(path);
  at.root_path = std::make_shared<const std::string>(root);
  return entry;
}

TEST(EntryPaths, NamesOfAFreeStandingEntry) {
  VavoFileEntry entry = Entry("a/b");
  EXPECT_EQ(entry.GetName(), "b");
  EXPECT_EQ(entry.GetDiskName(), "b");
  EXPECT_EQ(entry.GetNameOnDisk(), "");
  EXPECT_FALSE(entry.HasNameOnDisk());
  EXPECT_EQ(entry.GetPath(), "a/b");
  EXPECT_EQ(entry.GetPathVector().tokens, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/a/b");
  EXPECT_EQ(entry.GetRootDiskPath(), "/data/f");
  EXPECT_EQ(*entry.GetDiskPathVector(), PathVector("a/b"));

  // A disk path equal to the path is no name on disk.
  entry.GetOrCreateLocation().disk_path = PathVector("a/b");
  EXPECT_EQ(entry.GetNameOnDisk(), "");
  EXPECT_EQ(entry.GetDiskName(), entry.GetName());
  EXPECT_FALSE(entry.HasNameOnDisk());

  EXPECT_EQ(VavoFileEntry().GetDiskPathVector(), nullptr);
}

TEST(EntryPaths, NamesOnDiskOfAFreeStandingEntry) {
  VavoFileEntry entry = Entry("a/b");
  entry.SetFlag(VavoFileEntry::kChanged, false);
  entry.SetNameOnDisk("B");
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(entry.GetLocation()->disk_path, PathVector("a/B"));
  EXPECT_EQ(entry.GetName(), "b");
  EXPECT_EQ(entry.GetDiskName(), "B");
  EXPECT_EQ(entry.GetNameOnDisk(), "B");
  EXPECT_TRUE(entry.HasNameOnDisk());
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/a/B");
  EXPECT_EQ(entry.GetPath(), "a/b");

  entry.SetFlag(VavoFileEntry::kChanged, false);
  entry.ResetNameOnDisk();
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_TRUE(entry.GetLocation()->disk_path.tokens.empty());
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/a/b");

  // The entry's own name copies the path, which is no name on disk.
  entry.SetNameOnDisk("b");
  EXPECT_EQ(entry.GetLocation()->disk_path, PathVector("a/b"));
  EXPECT_EQ(entry.GetNameOnDisk(), "");
  entry.SetFlag(VavoFileEntry::kChanged, false);
  entry.ResetNameOnDisk();
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(entry.GetLocation()->disk_path, PathVector("a/b"));

  // An empty name resets.
  entry.SetNameOnDisk("C");
  entry.SetNameOnDisk("");
  EXPECT_EQ(entry.GetNameOnDisk(), "");
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/a/b");
}

TEST(EntryPaths, AResetKeepsADirectoryThatIsSpelledOtherwiseOnDisk) {
  VavoFileEntry entry = Entry("a/b");
  entry.GetOrCreateLocation().disk_path = PathVector("A/B");
  entry.ResetNameOnDisk();
  EXPECT_EQ(entry.GetLocation()->disk_path, PathVector("A/b"));
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/A/b");
  EXPECT_FALSE(entry.HasNameOnDisk());
}

TEST(EntryPaths, AnAbsoluteLocationReplacesTheWholePath) {
  VavoFileEntry entry = Entry("a/b");
  entry.SetNameOnDisk("/ext/x");
  EXPECT_TRUE(entry.HasAbsoluteDiskPath());
  EXPECT_TRUE(entry.HasNameOnDisk());
  EXPECT_EQ(entry.GetNameOnDisk(), "/ext/x");
  EXPECT_EQ(entry.GetDiskName(), "x");
  // The folder root has no part in it, even when the entry keeps one.
  EXPECT_EQ(entry.GetDiskPath(), "/ext/x");
  EXPECT_EQ(entry.GetRootRelativeDiskPath(), "/ext/x");
  EXPECT_EQ(entry.GetTempPath(".vavo", ".!vavo"), "/ext/x.!vavo");
  EXPECT_EQ(entry.GetTempDownloadPath('/', ".vavo"), "/ext/x.!vavo");
  entry.ResetNameOnDisk();
  EXPECT_FALSE(entry.HasAbsoluteDiskPath());
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/a/b");

  // Also when its last name is the entry's own.
  entry.SetNameOnDisk("/ext/b");
  EXPECT_EQ(entry.GetNameOnDisk(), "/ext/b");
  entry.ResetNameOnDisk();
  EXPECT_FALSE(entry.HasAbsoluteDiskPath());
  EXPECT_EQ(entry.GetNameOnDisk(), "");
  EXPECT_EQ(entry.GetDiskPath(), "/data/f/a/b");
}

TEST(EntryPaths, PathHashIsOverTheComponentsWithTheirZeroBytes) {
  EXPECT_EQ(Entry("a/b").GetPathHashText(), kPathHashOfAB);
  EXPECT_EQ(Entry("a/b").GetPathHash().size(), 20u);
  EXPECT_NE(Entry("ab").GetPathHashText(), Entry("a/b").GetPathHashText());
}

TEST(EntryPaths, TemporaryDownloadsLiveInTheStateFolderUnderThePathHash) {
  VavoFileEntry entry = Entry("a/b");
  EXPECT_EQ(entry.GetTempPath(".vavo", ".x"), std::string("/data/f/.vavo/") + kPathHashOfAB + ".x");
  EXPECT_EQ(entry.GetTempDownloadPath('/', ".vavo"),
            std::string("/data/f/.vavo/") + kPathHashOfAB + ".!vavo");

  entry.file_hash.Assign(std::vector<uint8_t>(20, 0x3c));
  std::string hash_text;
  for (int i = 0; i < 20; ++i) hash_text += "3C";
  EXPECT_EQ(entry.GetHashPath('/'), "3C/" + hash_text);
  EXPECT_EQ(entry.GetStreamsPath('/', ".vavo"), "/data/f/.vavo/Streams/3C/" + hash_text);
  entry.SetSuffixOnStream(true);
  EXPECT_EQ(entry.GetTempDownloadPath('/', ".vavo"), "/data/f/.vavo/Streams/3C/" + hash_text + ".zelv");
  EXPECT_EQ(entry.GetStreamsPath('\\', ".vavo"), "/data/f\\.vavo\\Streams\\3C\\" + hash_text);
}

TEST(EntryPaths, RootRelativeDiskPath) {
  EXPECT_EQ(Entry("a/b").GetRootRelativeDiskPath(), "a/b");
  EXPECT_EQ(Entry("a/b", "").GetRootRelativeDiskPath(), "a/b");
}

TEST(EntryPaths, PlaceholderPaths) {
  VavoFileEntry entry = Entry("a/b");
  EXPECT_EQ(entry.GetPlaceholderPath(), "/data/f/a/b.zelv");
  EXPECT_EQ(entry.GetPathOnDisk(), "/data/f/a/b");
  entry.SetFlag(VavoFileEntry::kPlaceholder, true);
  EXPECT_EQ(entry.GetPathOnDisk(), "/data/f/a/b.zelv");
  entry.SetPhExt(".zelvd");
  EXPECT_EQ(entry.GetPathOnDisk(), "/data/f/a/b.zelvd");
}

TEST(EntryPaths, TheRootAclEntryIsASymlinkOfItsName) {
  EXPECT_TRUE(Entry("root_acl_entry", "/r", EntryType::kSymlink).IsRootAclEntry());
  EXPECT_FALSE(Entry("root_acl_entry", "/r", EntryType::kFile).IsRootAclEntry());
  EXPECT_FALSE(Entry("a/root_acl_entryx", "/r", EntryType::kSymlink).IsRootAclEntry());
  EXPECT_TRUE(IsDefaultPhExtText(".zelv"));
  EXPECT_FALSE(IsDefaultPhExtText(".zelvd"));
}

TEST(EntryPaths, JoinPathPartsSkipsEmptyParts) {
  EXPECT_EQ(JoinPathParts("/r", ".vavo", "f"), "/r/.vavo/f");
  EXPECT_EQ(JoinPathParts("", ".vavo", "f"), ".vavo/f");
  EXPECT_EQ(JoinPathParts("/r", "", "f"), "/r/f");
}

}  // namespace

}  // namespace zuza
