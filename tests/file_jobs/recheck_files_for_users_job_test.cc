// The removal of the entries written by users who lost their write grant,
// through the folder's job queue on real files of a certificate-managed
// folder; and the removal of an entry from the controller's trees.

#include "file_jobs/recheck_files_for_users_job.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "archive/vavo_trash_folder.h"
#include "entries/pv_info.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/acl_test_entries.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

// Alice, Bob and Carol may each write; this device is Alice's.
class RecheckFilesForUsersJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    for (int user = 0; user < 3; ++user) {
      acl_->AddEntry(AccessEntry(user));
      writes_.push_back(WriteEntry(user));
      acl_->AddEntry(writes_.back());
    }
    auto key = std::make_shared<ManagedFolderKey>(
        TestIdentity(0), TestRootCertificate(),
        IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(0)));
    key->SetACL(acl_);
    root_ = dir_.MakeDirs("folder");
    folder_ = NewController();
    // The folder's archive keeps what leaves it.
    ScopedMainSetting<SettingByte, uint8_t> use_archive(g_main_settings.use_synctrash_folder, 1);
    InitNewFolder(*folder_, root_, key);
    OnCore([&] { folder_->GetRunContext()->set_torrent_controller(torrents_); });
  }

  // The reasons the transfer of the entry at path was stopped with.
  std::vector<std::string> StopReasons(const std::string& path) const {
    std::vector<std::string> reasons;
    for (const RecordingTorrentController::Removal& removal : torrents_->removals) {
      if (removal.path == path) reasons.push_back(removal.reason);
    }
    return reasons;
  }

  static ByteVector UserKey(int user) { return TestIdentity(user)->GetId(); }

  // The user loses the write grant; none of the versions written keep it.
  void Revoke(int user) { ASSERT_TRUE(writes_.at(size_t(user))->Revoke(TestRootSigner(), {}, 0)); }

  // The file (empty contents: a folder) on disk and its entry, written by
  // the user, as indexed.
  void AddWritten(const std::string& path, const std::string& contents, int user) {
    const bool folder = contents.empty();
    const std::string absolute =
        folder ? dir_.MakeDirs("folder/" + path) : dir_.WriteFile("folder/" + path, contents);
    OnCore([&] {
      const VavoFileInfo info = GetVavoFileInfo(absolute, 1);
      VavoFileEntry entry =
          folder ? VavoFileEntry::ConstructForPath(*folder_->GetFolderKey(), PathVector(path), root_,
                                                   EntryType::kFolder)
                 : VavoFileEntry::ConstructForPathWithContent(*folder_->GetFolderKey(), PathVector(path),
                                                              root_, std::vector<uint8_t>(20, 1), 1,
                                                              info.GetSize(), EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.have_pieces = entry.total_pieces;
      entry.mtime = info.GetMTime();
      entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
      const ByteVector user_key = UserKey(user);
      ASSERT_EQ(user_key.size(), VavoFileEntry::kUserKeySize);
      entry.SetUser(std::span<const uint8_t, VavoFileEntry::kUserKeySize>(user_key.data(), user_key.size()));
      VavoFileEntry* added = folder_->InsertEntry(entry);
      ASSERT_NE(added, nullptr) << path;
      added->SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(info, folder_->GetPosixAclMode()));
      folder_->AssignFileID(added, info.GetFileID());
    });
  }

  void Recheck(const std::set<int>& users) {
    ACLUserIds ids;
    for (int user : users) ids.insert(UserKey(user));
    folder_->QueueRecheckFilesForUsers(ids);
    WaitUntilControllerIdle(*folder_);
  }

  bool HasEntry(const std::string& path) {
    bool found = false;
    OnCore([&] { found = folder_->FindEntry(path) != nullptr; });
    return found;
  }

  std::string Abs(const std::string& path) const { return root_ + "/" + path; }
  std::string ArchivePath() const { return root_ + "/.vavo/Archive"; }

  std::shared_ptr<FolderACL> acl_ = std::make_shared<FolderACL>(TestRootCertificate());
  std::vector<std::shared_ptr<WriteACLEntry>> writes_;
  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
  std::shared_ptr<RecordingTorrentController> torrents_ = std::make_shared<RecordingTorrentController>();
};

// Bob's file goes to the archive and its entry leaves; Alice's file and the
// file of Carol, whose grant went too but who is not among the users
// asked about, stay. A folder of Bob's that is gone from disk takes the
// entry below it along.
TEST_F(RecheckFilesForUsersJobTest, ARevokedUsersFilesMoveToTheArchiveAndLeaveTheTree) {
  AddWritten("alice.txt", "mine", 0);
  AddWritten("bob.txt", "his", 1);
  AddWritten("carol.txt", "hers", 2);
  AddWritten("bobdir", "", 1);
  AddWritten("bobdir/inner.txt", "below", 1);
  const VavoFileInfo::FileID bob_id = GetVavoFileInfo(Abs("bob.txt"), 1).GetFileID();
  ASSERT_EQ(unlink(Abs("bobdir/inner.txt").c_str()), 0);
  ASSERT_EQ(rmdir(Abs("bobdir").c_str()), 0);
  Revoke(1);
  Revoke(2);

  CaptureLog log;
  Recheck({1});

  EXPECT_TRUE(log.Contains("Bad ACL of file \"" + Abs("bob.txt") + "\""));
  EXPECT_FALSE(log.Contains("Bad ACL of file \"" + Abs("carol.txt") + "\""));
  EXPECT_EQ(StopReasons("bob.txt"), std::vector<std::string>{"RecheckFilesForUsersJob"});
  EXPECT_TRUE(StopReasons("carol.txt").empty());
  EXPECT_TRUE(StopReasons("alice.txt").empty());
  EXPECT_FALSE(EntryExists(Abs("bob.txt")));
  EXPECT_EQ(ContentsOf(ArchivePath() + "/bob.txt"), "his");
  EXPECT_FALSE(HasEntry("bob.txt"));
  EXPECT_FALSE(HasEntry("bobdir"));
  EXPECT_FALSE(HasEntry("bobdir/inner.txt"));
  EXPECT_TRUE(HasEntry("alice.txt"));
  EXPECT_TRUE(HasEntry("carol.txt"));
  EXPECT_EQ(ContentsOf(Abs("alice.txt")), "mine");
  EXPECT_EQ(ContentsOf(Abs("carol.txt")), "hers");
  OnCore([&] {
    EXPECT_EQ(folder_->GetFileIdIndex().count(bob_id), 0u);
    EXPECT_TRUE(folder_->CheckFileIdIndex());
  });
}

// Users whose grants still cover what they wrote, and a folder without an
// access list, lose nothing.
TEST_F(RecheckFilesForUsersJobTest, FilesStillCoveredStay) {
  AddWritten("bob.txt", "his", 1);
  CaptureLog log;
  Recheck({0, 1});
  EXPECT_TRUE(HasEntry("bob.txt"));
  EXPECT_EQ(ContentsOf(Abs("bob.txt")), "his");
  EXPECT_FALSE(log.Contains("Bad ACL of file"));

  auto plain = NewController();
  const std::string other = dir_.MakeDirs("plain");
  InitNewFolder(*plain, other, UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG()));
  CaptureLog skipped;
  plain->QueueRecheckFilesForUsers(ACLUserIds{UserKey(1)});
  WaitUntilControllerIdle(*plain);
  EXPECT_TRUE(
      skipped.Contains("Setup entry job \"RecheckFilesForUsersJob\" for path \"\", next state is \"SKIP\""));
}

// An archive whose moves all fail: the file stays where it is.
class StuckArchive final : public VavoTrashFolder {
 public:
  using VavoTrashFolder::VavoTrashFolder;
  std::string MoveFileToTrash(const std::string&, int64_t*, bool) override { return {}; }
};

// A file that could not be moved keeps its entry: without it, the next scan
// would take the file in as this device's own version.
TEST_F(RecheckFilesForUsersJobTest, AFileThatCannotBeMovedKeepsItsEntry) {
  AddWritten("bob.txt", "his", 1);
  OnCore([&] {
    auto archive = std::make_unique<StuckArchive>(root_, true);
    archive->Initialize(folder_->GetPrefsFolderPath(), folder_->settings());
    folder_->SetArchive(std::move(archive));
  });
  Revoke(1);
  CaptureLog log;
  Recheck({1});
  EXPECT_TRUE(log.Contains("Bad ACL of file \"" + Abs("bob.txt") + "\""));
  EXPECT_TRUE(log.Contains("Unable to move file \"" + Abs("bob.txt") + "\""));
  EXPECT_TRUE(HasEntry("bob.txt"));
  EXPECT_EQ(ContentsOf(Abs("bob.txt")), "his");
}

// Dropping a folder entry takes its subtree out of both trees; the file-id
// index and the count of marked entries let go of the entries dropped.
TEST_F(FilesControllerDbTest, DropEntryRemovesTheSubtreeFromBothTrees) {
  const std::optional<std::string> secret = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(secret);
  const std::string root = dir_.MakeDirs("encrypted");
  auto folder = NewController();
  InitNewFolder(*folder, root, UnmanagedFolderKey::Create(*secret));
  OnCore([&] {
    VavoEncryptedFileTree* index = folder->GetEncryptedTree();
    ASSERT_NE(index, nullptr);
    const std::pair<const char*, EntryType> added[] = {
        {"docs", EntryType::kFolder}, {"docs/a.txt", EntryType::kFile}, {"top.bin", EntryType::kFile}};
    for (const auto& [path, type] : added) {
      VavoFileEntry* entry = AddFile(*folder, path, type);
      ASSERT_NE(entry, nullptr);
      index->IndexEntry(entry);
      entry->ForceMarkEncryptedNodeChanged();
    }
    VavoFileEntry* inner = folder->FindEntry("docs/a.txt");
    folder->AssignFileID(inner, VavoFileInfo::FileID(7, 9));
    folder->SetEntryErrorFlags(inner, kFsErrorLocked);
    ASSERT_EQ(folder->GetLockedEntries(), 1);

    folder->DropEntry(folder->FindEntry("docs"));

    EXPECT_EQ(folder->FindEntry("docs"), nullptr);
    EXPECT_EQ(folder->FindEntry("docs/a.txt"), nullptr);
    ASSERT_NE(folder->FindEntry("top.bin"), nullptr);
    EXPECT_EQ(folder->GetTree().GetRoot()->GetChildren().GetCount(), 1u);
    EXPECT_EQ(index->GetRoot()->GetChildren().GetCount(), 1u);
    EXPECT_EQ(folder->FindEntry("top.bin")->encrypted_node->GetParent(), index->GetRoot());
    EXPECT_EQ(folder->GetFileIdIndex().count(VavoFileInfo::FileID(7, 9)), 0u);
    EXPECT_EQ(folder->GetLockedEntries(), 0);
    EXPECT_FALSE(index->GetTreeHash().empty());
  });
}

}  // namespace

}  // namespace zuza
