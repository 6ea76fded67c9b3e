// Keeping an entry in step with the local disk: deletions, refreshes from
// file information, the local-copy record and its hand-over to a new version.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "entries/entry_extra.h"
#include "entries/executable_bits.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/vavo_file_info.h"
#include "identity/scoped_local_peer_id.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/test_now.h"

namespace zuza {

namespace {

constexpr char kSha1OfTarget[] = "0E8A3AD980EC179856012B7EECF4327E99CD44CD";

class EntryLocalTest : public ::testing::Test {
 protected:
  EntryLocalTest() { CachedWallClockSeconds = kNow; }

  // A created, selected entry of the type at dir/relative.
  VavoFileEntry EntryAt(const std::string& relative, EntryType type) const {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.owner = PeerOf(0x20);
    VavoFileEntry::Location& at = entry.GetOrCreateLocation();
    at.path = PathVector(relative);
    at.root_path = std::make_shared<const std::string>(dir_.path());
    entry.SetFlag(VavoFileEntry::kChanged, false);
    return entry;
  }

  // A complete file whose content hash is set.
  VavoFileEntry CompleteFile(const std::string& relative, int64_t size) const {
    VavoFileEntry entry = EntryAt(relative, EntryType::kFile);
    entry.size = size;
    entry.total_pieces = 1;
    entry.have_pieces = 1;
    entry.file_hash.Assign(ByteVector(20, 0xab));
    entry.SetFlag(VavoFileEntry::kChanged, false);
    return entry;
  }

  VavoFileInfo InfoOf(const std::string& relative) const { return GetVavoFileInfo(dir_.Path(relative), 0); }

  FakeClock clock_;
  ScopedLocalPeerId local_{PeerOf(0x20)};
  std::shared_ptr<FolderKey> key_ = SecretKey();
  TempDir dir_;
};

TEST_F(EntryLocalTest, ADeletionMovesTheVersionTimeOn) {
  struct Case {
    const char* what;
    uint8_t owner;
    int64_t time;
    int64_t expected;
  };
  const Case cases[] = {
      {"this device's version", 0x20, kNow + 50, kNow},
      {"another device's version from the future", 0x21, kNow + 50, kNow + 51},
      {"another device's version of now", 0x21, kNow, kNow + 1},
      {"another device's older version", 0x21, kNow - 50, kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry entry = EntryAt("f", EntryType::kFolder);
    entry.owner = PeerOf(c.owner);
    entry.time = c.time;
    entry.SetRMTime(5);
    entry.SetRCTime(6);
    entry.flags |= VavoFileEntry::kPlaceholder | VavoFileEntry::kExistsOnDisk;
    entry.MarkDeleted(*key_);
    EXPECT_EQ(entry.state, EntryState::kDeleted);
    EXPECT_EQ(entry.time, c.expected);
    EXPECT_EQ(entry.owner, PeerOf(0x20));
    EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPlaceholder));
    EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kExistsOnDisk));
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
    EXPECT_EQ(entry.GetRMTime(), -1);
    EXPECT_EQ(entry.GetRCTime(), -1);
  }
}

TEST_F(EntryLocalTest, ADeletionDropsTheLocalPiecesAndTheFileId) {
  struct Case {
    const char* what;
    EntryType type;
    int64_t size;
    bool pieces_dropped;
    bool keeps_file_id;
  };
  const Case cases[] = {
      {"file with content", EntryType::kFile, 4096, true, false},
      {"stream with content", EntryType::kStream, 4096, true, true},
      {"file without content", EntryType::kFile, 0, false, false},
      {"folder", EntryType::kFolder, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry entry = EntryAt("f", c.type);
    entry.size = c.size;
    entry.total_pieces = 4;
    entry.have_pieces = 3;
    entry.have_time = 5;
    entry.file_id = {1, 2};
    entry.GetOrCreateExtra().have_bitfield = ByteVector(4, 0x07);
    entry.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(c.type, c.size, 100);
    entry.MarkDeleted(*key_);
    EXPECT_EQ(entry.have_pieces, c.pieces_dropped ? 0u : 3u);
    EXPECT_EQ(entry.have_time, c.pieces_dropped ? kNow : 5);
    EXPECT_EQ(entry.GetExtra()->have_bitfield.empty(), c.pieces_dropped);
    EXPECT_EQ(entry.GetPVInfo().type == EntryType::kUnknown, c.pieces_dropped);
    EXPECT_EQ(entry.file_id.IsSet(), c.keeps_file_id);
  }
}

TEST_F(EntryLocalTest, UpdateFromFileInfoTakesTimesPermissionsAndIdentity) {
  std::string plain = dir_.WriteFile("plain", "x");
  std::string tool = dir_.WriteFile("tool", "x");
  std::string empty_tool = dir_.WriteFile("empty_tool", "");
  ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
  ASSERT_EQ(chmod(tool.c_str(), 0700), 0);
  ASSERT_EQ(chmod(empty_tool.c_str(), 0700), 0);
  dir_.MakeDirs("folder");
  dir_.Symlink("link", "target");
  struct Case {
    const char* name;
    EntryType type;
    uint32_t perm;
  };
  const Case cases[] = {
      {"plain", EntryType::kFile, 0644},       {"tool", EntryType::kFile, 0755},
      {"empty_tool", EntryType::kEmpty, 0755}, {"folder", EntryType::kFolder, 0755},
      {"link", EntryType::kSymlink, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileInfo info = InfoOf(c.name);
    VavoFileEntry entry = EntryAt(c.name, c.type);
    entry.SetRMTime(1);
    entry.SetRCTime(2);
    EXPECT_TRUE(entry.UpdateFromFileInfo(info, PosixAclMode::kOff, c.type != EntryType::kFolder));
    EXPECT_EQ(entry.perm, c.perm);
    EXPECT_EQ(entry.mtime, info.GetMTime());
    EXPECT_EQ(entry.ctime, info.GetCTime());
    EXPECT_EQ(entry.GetRMTime(), -1);
    EXPECT_EQ(entry.GetRCTime(), -1);
    EXPECT_EQ(entry.file_id, info.GetFileID());
    EXPECT_TRUE(entry.file_id.IsSet());
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
    EXPECT_EQ(entry.owner_write_times, c.type == EntryType::kFolder ? VavoFileEntry::kOwnerWriteTimesNo
                                                                    : VavoFileEntry::kOwnerWriteTimesYes);
    EXPECT_EQ(entry.GetLinkContent(), c.type == EntryType::kSymlink ? "target" : "");
  }

  VavoFileEntry stream = EntryAt("plain", EntryType::kStream);
  EXPECT_TRUE(stream.UpdateFromFileInfo(InfoOf("plain"), PosixAclMode::kIds, true));
  EXPECT_EQ(stream.mtime, -1) << "streams are left alone";
  EXPECT_FALSE(stream.HasFlag(VavoFileEntry::kChanged));
}

TEST_F(EntryLocalTest, UpdateFromFileInfoReplacesTheAcls) {
  dir_.WriteFile("f", "x");
  VavoFileInfo info = InfoOf("f");
  VavoFileEntry entry = EntryAt("f", EntryType::kFile);
  entry.MergeAcls(LoadFileAcl(info, PosixAclMode::kIds));
  ASSERT_EQ(entry.GetExtra()->acl.size(), 1u);

  EXPECT_TRUE(entry.UpdateFromFileInfo(info, PosixAclMode::kOff, true));
  EXPECT_TRUE(entry.GetExtra()->acl.empty()) << "not kept without a mode";
  EXPECT_TRUE(entry.UpdateFromFileInfo(info, PosixAclMode::kIds, true));
  EXPECT_TRUE(AclMapEquals(entry.GetExtra()->acl, LoadFileAcl(info, PosixAclMode::kIds)));

  VavoFileEntry missing = EntryAt("missing", EntryType::kFile);
  EXPECT_TRUE(missing.UpdateFromFileInfo(InfoOf("missing"), PosixAclMode::kIds, true)) << "no file, no ACLs";
}

TEST_F(EntryLocalTest, UpdateFromFileInfoFailsWhenTheAclsCannotBeRead) {
  std::string path = dir_.WriteFile("f", "x");
  // An owner without a name has no ACL by names.
  if (chown(path.c_str(), 54321, 54321) != 0) GTEST_SKIP() << "files cannot be given away here";
  VavoFileInfo info = InfoOf("f");
  if (!info.GetOwnerName().empty()) GTEST_SKIP() << "uid 54321 has a name here";
  VavoFileEntry entry = EntryAt("f", EntryType::kFile);
  entry.MergeAcls(LoadFileAcl(InfoOf("f"), PosixAclMode::kIds));
  EXPECT_FALSE(entry.UpdateFromFileInfo(info, PosixAclMode::kNames, true));
  EXPECT_EQ(entry.mtime, info.GetMTime()) << "refreshed before the ACLs";
  EXPECT_TRUE(entry.GetExtra()->acl.empty());
  EXPECT_EQ(entry.owner_write_times, VavoFileEntry::kOwnerWriteTimesUnset);
}

TEST_F(EntryLocalTest, TheExpectedRecordOfAPresentItem) {
  VavoFileEntry file = CompleteFile("f", 5);
  file.mtime = 100;
  file.SetRMTime(101);
  file.ctime = 200;
  file.owner_write_times = VavoFileEntry::kOwnerWriteTimesNo;
  file.GetOrCreateExtra().etag = "e1";
  file.MergeAcls(LoadFileAcl(InfoOf(""), PosixAclMode::kIds));

  VavoFileEntry::PVInfo record = VavoFileEntry::PVInfo::Build(file, *key_, false);
  EXPECT_EQ(record.type, EntryType::kFile);
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.mtime, 101) << "what the disk holds";
  EXPECT_EQ(record.ctime, 200);
  EXPECT_EQ(record.hash, file.file_hash);
  EXPECT_EQ(record.etag, "e1");
  EXPECT_EQ(record.acl.size(), 1u);
  EXPECT_TRUE(record.own_version);
  EXPECT_FALSE(record.owner_write_times);

  file.owner = PeerOf(0x21);
  EXPECT_FALSE(VavoFileEntry::PVInfo::Build(file, *key_, false).own_version);

  // Not present here: the record says so by its type alone.
  file.SetFlag(VavoFileEntry::kIgnored, true);
  VavoFileEntry::PVInfo ignored = VavoFileEntry::PVInfo::Build(file, *key_, false);
  EXPECT_EQ(ignored.type, EntryType::kUnknown);
  EXPECT_EQ(ignored.size, 5u);
  EXPECT_EQ(VavoFileEntry::PVInfo::Build(file, *key_, true).type, EntryType::kFile);

  VavoFileEntry link = EntryAt("l", EntryType::kSymlink);
  link.SetFlag(VavoFileEntry::kExistsOnDisk, true);
  link.SetLinkContent("target");
  EXPECT_TRUE(link.HasFlag(VavoFileEntry::kChanged));
  VavoFileEntry::PVInfo link_record = VavoFileEntry::PVInfo::Build(link, *key_, false);
  EXPECT_EQ(link_record.type, EntryType::kSymlink);
  EXPECT_EQ(link_record.hash.ToBytes().ToString(), kSha1OfTarget);
}

TEST_F(EntryLocalTest, TheExpectedRecordIsTheHeldOneUnlessForced) {
  VavoFileEntry file = CompleteFile("f", 5);
  file.mtime = 100;
  file.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 9, 300);
  VavoFileEntry::PVInfo held = VavoFileEntry::PVInfo::Build(file, *key_, false);
  EXPECT_EQ(held.size, 9u);
  EXPECT_EQ(held.mtime, 300);
  VavoFileEntry::PVInfo forced = VavoFileEntry::PVInfo::Build(file, *key_, true);
  EXPECT_EQ(forced.size, 5u);
  EXPECT_EQ(forced.mtime, 100);
}

TEST_F(EntryLocalTest, TheRecordOfWhatIsOnDisk) {
  dir_.WriteFile("f", "hello");
  dir_.MakeDirs("d");
  dir_.Symlink("l", "target");
  struct Case {
    const char* name;
    EntryType type;
    const char* hash;
  };
  const Case cases[] = {
      {"f", EntryType::kFile, ""},
      {"d", EntryType::kFolder, ""},
      {"l", EntryType::kSymlink, kSha1OfTarget},
      {"missing", EntryType::kUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileInfo info = InfoOf(c.name);
    VavoFileEntry::PVInfo record = VavoFileEntry::PVInfo::FromFileInfo(info, PosixAclMode::kIds);
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.mtime, info.GetMTime());
    EXPECT_EQ(record.ctime, info.GetCTime());
    EXPECT_EQ(record.size, static_cast<uint64_t>(info.GetSize()));
    EXPECT_EQ(record.hash.ToBytes().ToString(), c.hash);
    EXPECT_TRUE(record.own_version);
    EXPECT_TRUE(record.owner_write_times) << "local times can be set";
    EXPECT_TRUE(AclMapEquals(record.acl, LoadFileAcl(info, PosixAclMode::kIds)));
  }
  EXPECT_EQ(VavoFileEntry::PVInfo::FromFileInfo(InfoOf("f"), PosixAclMode::kIds).size, 5u);
  EXPECT_TRUE(VavoFileEntry::PVInfo::FromFileInfo(InfoOf("f"), PosixAclMode::kOff).acl.empty());
}

TEST_F(EntryLocalTest, SetPVInfoStoresOnlyADifferentRecord) {
  ScopedLogMask mask(2);
  VavoFileEntry entry = CompleteFile("f", 5);
  entry.SetRMTime(7);
  VavoFileEntry::PVInfo record(EntryType::kFile, 5, 100);
  CaptureLog log;
  entry.SetPVInfo(record);
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(entry.GetRMTime(), -1);
  EXPECT_EQ(entry.GetPVInfo().ToString(), record.ToString());
  EXPECT_TRUE(log.Contains("Set new pvinfo for file \"" + dir_.Path("f") + "\" = " + record.ToString()));

  log.Clear();
  entry.SetFlag(VavoFileEntry::kChanged, false);
  entry.SetRMTime(7);
  entry.SetPVInfo(VavoFileEntry::PVInfo(record));
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(entry.GetRMTime(), 7);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EntryLocalTest, AnItemUpdatedOnDiskNoLongerMatchesItsRecord) {
  ScopedLogMask mask(2);
  dir_.WriteFile("f", "hello");
  VavoFileEntry entry = CompleteFile("f", 5);
  entry.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(InfoOf("f"), PosixAclMode::kOff));
  const PVTolerances exact;
  CaptureLog log;
  EXPECT_FALSE(entry.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff));
  EXPECT_TRUE(log.Lines().empty());

  dir_.WriteFile("f", "hello again");
  EXPECT_TRUE(entry.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff));
  EXPECT_TRUE(log.Contains("Entry \"" + dir_.Path("f") + "\" was updated, current state: pvi[type:1 s:11 "));

  struct Case {
    const char* what;
    uint32_t flag;
    EntryType type;
    bool updated;
  };
  const Case cases[] = {
      {"a stream never is", 0, EntryType::kStream, false},
      {"a forced update always is", VavoFileEntry::kForceUpdate, EntryType::kFile, true},
      {"invalidated content waits for its download", VavoFileEntry::kInvalidated, EntryType::kFile, false},
  };
  for (const Case& c : cases) {
    VavoFileEntry other = CompleteFile("f", 5);
    other.type = c.type;
    other.SetFlag(c.flag, true);
    EXPECT_EQ(other.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff), c.updated) << c.what;
  }
}

// A chmod leaves size and times alone: the execute bits alone tell it, and
// only they (the other bits do not travel between devices).
TEST_F(EntryLocalTest, AFileMadeExecutableOrPlainIsUpdated) {
  const PVTolerances exact;
  struct Case {
    const char* what;
    uint32_t perm;
    mode_t mode;
    bool updated;
  };
  const Case cases[] = {
      {"plain stays plain", 0644, 0644, false},
      {"plain made executable", 0644, 0755, true},
      {"plain made executable by its group only", 0644, 0654, true},
      {"executable made plain", 0755, 0644, true},
      {"executable stays executable", 0755, 0700, false},
      {"plain loses read bits of others", 0644, 0600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("f", "hello");
    ASSERT_EQ(chmod(dir_.Path("f").c_str(), c.perm), 0);
    // The disk holds this version: no local copy is recorded apart from it.
    VavoFileEntry entry = CompleteFile("f", 5);
    entry.perm = c.perm;
    entry.mtime = InfoOf("f").GetMTime();
    ASSERT_EQ(entry.GetPVInfo().type, EntryType::kUnknown);
    ASSERT_FALSE(entry.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff));
    ASSERT_EQ(chmod(dir_.Path("f").c_str(), c.mode), 0);
    EXPECT_EQ(ExecutableChangedOnDisk(entry, InfoOf("f")), c.updated);
    EXPECT_EQ(entry.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff), c.updated);
    // A local copy recorded apart from the version (a newer version not yet
    // applied) is compared by its record alone.
    entry.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(InfoOf("f"), PosixAclMode::kOff));
    EXPECT_FALSE(entry.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff));
  }
  // An item this version does not hold on disk, or a folder, is not judged
  // by execute bits.
  VavoFileEntry absent = CompleteFile("gone", 5);
  absent.perm = 0755;
  EXPECT_FALSE(ExecutableChangedOnDisk(absent, InfoOf("gone")));
  dir_.MakeDirs("d");
  VavoFileEntry folder = EntryAt("d", EntryType::kFolder);
  folder.perm = 0644;
  EXPECT_FALSE(ExecutableChangedOnDisk(folder, InfoOf("d")));
}

TEST_F(EntryLocalTest, APlaceholderIsUpdatedWhenItsFileIsGone) {
  dir_.WriteFile("f.zelv", "");
  VavoFileEntry entry = CompleteFile("f", 5);
  entry.SetFlag(VavoFileEntry::kPlaceholder, true);
  const PVTolerances exact;
  EXPECT_FALSE(entry.IsUpdatedOnDisk(InfoOf("f.zelv"), *key_, exact, PosixAclMode::kOff));
  EXPECT_TRUE(entry.IsUpdatedOnDisk(InfoOf("g.zelv"), *key_, exact, PosixAclMode::kOff));
}

// An invalidated item without content is compared as any other: a match is
// no update (answering the comparison itself would read a match as a change).
TEST_F(EntryLocalTest, AnInvalidatedFolderThatMatchesIsNotUpdated) {
  dir_.MakeDirs("d");
  VavoFileEntry folder = EntryAt("d", EntryType::kFolder);
  folder.SetFlag(VavoFileEntry::kInvalidated, true);
  folder.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(InfoOf("d"), PosixAclMode::kOff));
  const PVTolerances exact;
  EXPECT_FALSE(folder.IsUpdatedOnDisk(InfoOf("d"), *key_, exact, PosixAclMode::kOff));
  dir_.WriteFile("f", "");
  EXPECT_TRUE(folder.IsUpdatedOnDisk(InfoOf("f"), *key_, exact, PosixAclMode::kOff)) << "now a file";
}

TEST_F(EntryLocalTest, ANewVersionAdoptsThePreviousLocalState) {
  VavoFileEntry previous = CompleteFile("f", 4096);
  previous.total_pieces = 4;
  previous.have_pieces = 3;
  previous.have_time = 5;
  previous.file_id = {7, 8};
  previous.fs_error_type = kFsErrorAcl;
  previous.SetRMTime(11);
  previous.SetRCTime(12);
  previous.SetNameOnDisk("F");
  previous.GetOrCreateExtra().have_bitfield = ByteVector(4, 0x07);
  previous.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 4096, 100);
  previous.flags = VavoFileEntry::kIgnored | VavoFileEntry::kHasRemoteCopy |
                   VavoFileEntry::kEverHadRemoteCopy | VavoFileEntry::kDirectTransfer |
                   VavoFileEntry::kExistsOnDisk;

  VavoFileEntry next = CompleteFile("f", 8192);
  next.total_pieces = 8;
  next.have_pieces = 0;
  next.SetFlag(VavoFileEntry::kAddedWithAbsolutePath, true);
  CaptureLog log;
  next.AdoptLocalState(previous);
  EXPECT_EQ(next.GetPVInfo().ToString(), previous.GetPVInfo().ToString());
  EXPECT_EQ(next.have_pieces, 3u);
  EXPECT_EQ(next.have_time, kNow);
  EXPECT_EQ(next.GetNameOnDisk(), "F");
  EXPECT_EQ(next.GetExtra()->have_bitfield, ByteVector(4, 0x07));
  EXPECT_EQ(next.file_id, previous.file_id);
  EXPECT_EQ(next.fs_error_type, kFsErrorAcl);
  EXPECT_EQ(next.GetRMTime(), 11) << "taken after the record, which forgets them";
  EXPECT_EQ(next.GetRCTime(), 12);
  EXPECT_EQ(next.flags, VavoFileEntry::kIgnored | VavoFileEntry::kHasRemoteCopy |
                            VavoFileEntry::kEverHadRemoteCopy | VavoFileEntry::kAddedWithAbsolutePath |
                            VavoFileEntry::kChanged);
  EXPECT_TRUE(log.Lines().empty());

  // The same count keeps its time; a previous version without content gives none.
  next.have_time = 5;
  next.AdoptLocalState(previous);
  EXPECT_EQ(next.have_time, 5);
  VavoFileEntry folder = EntryAt("f", EntryType::kFolder);
  next.AdoptLocalState(folder);
  EXPECT_EQ(next.have_pieces, 0u);
  EXPECT_EQ(next.have_time, kNow);
  EXPECT_TRUE(next.GetExtra() == nullptr || next.GetExtra()->have_bitfield.empty());
}

TEST_F(EntryLocalTest, AdoptingAPlaceholderThatIsSelectedIsReported) {
  VavoFileEntry previous = CompleteFile("f", 4096);
  previous.flags |= VavoFileEntry::kPlaceholder | VavoFileEntry::kSelectedForDl;
  VavoFileEntry next = CompleteFile("f", 4096);
  CaptureLog log;
  next.AdoptLocalState(previous);
  EXPECT_TRUE(next.HasFlag(VavoFileEntry::kPlaceholder));
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST_F(EntryLocalTest, AdoptingMarksTheNodeWhenTheSelectionChanges) {
  VavoFileEntryTree tree(TestHashProvider(), '/');
  tree.CreateRoot(dir_.path());
  VavoFileEntry* bound = tree.AddEntry(CompleteFile("f", 4096));
  ASSERT_NE(bound, nullptr);
  bound->node->SetChanged(false);
  VavoFileEntry same = CompleteFile("f", 4096);
  same.have_pieces = bound->have_pieces;
  bound->AdoptLocalState(same);
  EXPECT_EQ(bound->node->GetFlags() & VavoNode::kNodeChanged, 0) << "nothing this device holds changed";

  VavoFileEntry unselected = same;
  unselected.SetFlag(VavoFileEntry::kSelectedForDl, false);
  bound->AdoptLocalState(unselected);
  EXPECT_NE(bound->node->GetFlags() & VavoNode::kNodeChanged, 0);
}

}  // namespace

}  // namespace zuza
