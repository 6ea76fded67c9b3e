// The warnings that read the folder's entries: conflicts, locked files and
// conflicting names.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "entries/vavo_file_entry.h"
#include "transfer/saved_entry.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_conflict_file_name.h"
#include "transfer/warning_folder.h"

namespace zuza {

namespace {

using Paths = std::vector<std::string>;

std::string DataOf(const BaseTransferError& warning, BaseTransfer* transfer) {
  BencodedDict data;
  warning.WriteData(data, transfer);
  return data.ToJson();
}

using TransferWarningConflictTest = WarningFolderTest;

TEST_F(TransferWarningConflictTest, KeepsTheConflictsStillOnDisk) {
  Add("a", EntryType::kFolder);
  Add("a/kept.txt")->SetNameOnDisk("kept (1).txt");
  Add("a/renamed_back.txt");
  VavoFileEntry* deleted = Add("a/deleted.txt");
  deleted->SetNameOnDisk("deleted (1).txt");
  deleted->state = EntryState::kDeleted;
  VavoFileEntry* gone_folder = Add("d", EntryType::kFolder);
  Add("d/under_deleted.txt")->SetNameOnDisk("under (1).txt");
  gone_folder->state = EntryState::kDeleted;

  TransferWarningConflict warning;
  // The folder reports conflicts by their paths on disk; a synchronised path
  // finds its entry too.
  for (const char* path : {"a/kept (1).txt", "a/kept.txt", "a/renamed_back.txt", "a/deleted (1).txt",
                           "d/under (1).txt", "no/such"}) {
    warning.AddFile(path);
  }
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kChanged);
  EXPECT_EQ(warning.GetFiles(), (Paths{"a/kept (1).txt", "a/kept.txt"}));
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kUnchanged);

  controller_->FindEntry("a/kept.txt")->ResetNameOnDisk();
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kGone);
  EXPECT_TRUE(warning.GetFiles().empty());
}

TEST_F(TransferWarningConflictTest, WithoutAFilesControllerConflictsAreGone) {
  Add("kept.txt")->SetNameOnDisk("kept (1).txt");
  TransferWarningConflict warning;
  warning.AddFile("kept.txt");
  TestTransfer bare(creator_);
  EXPECT_EQ(warning.Revalidate(&bare), Revalidation::kGone);
  EXPECT_EQ(warning.Revalidate(nullptr), Revalidation::kGone);
  EXPECT_EQ(DataOf(warning, &bare), "{}");

  TransferWarningFileLocked locked;
  locked.AddFile("kept.txt");
  EXPECT_EQ(DataOf(locked, &bare), "{}");
  EXPECT_EQ(DataOf(locked, nullptr), "{}");
}

TEST_F(TransferWarningConflictTest, ConflictDataNamesTheSynchronisedName) {
  Add("a", EntryType::kFolder);
  Add("a/b.txt")->SetNameOnDisk("b (1).txt");
  Add("top.txt")->SetNameOnDisk("top (1).txt");
  TransferWarningConflict warning;
  for (const char* path : {"a/b (1).txt", "no/such.txt", "top.txt"}) warning.AddFile(path);
  EXPECT_EQ(
      DataOf(warning, transfer_.get()),
      ParseDict("d5:filesld4:path11:a/b (1).txt9:real_name5:b.txted4:path7:top.txt9:real_name7:top.txteee")
          .ToJson());
}

TEST_F(TransferWarningConflictTest, LockedFileDataGivesTheDiskPathAndLockType) {
  Add("a", EntryType::kFolder);
  VavoFileEntry* renamed = Add("a/b.txt");
  renamed->SetNameOnDisk("b (1).txt");
  renamed->SetFsErrorType(kFsErrorLocked);
  Add("c.txt")->SetFsErrorType(kFsErrorLocked | kFsErrorAccessDenied);
  TransferWarningFileLocked warning;
  for (const char* path : {"a/b.txt", "gone.txt", "c.txt"}) warning.AddFile(path);
  EXPECT_EQ(
      DataOf(warning, transfer_.get()),
      ParseDict("d5:filesld4:path11:a/b (1).txt9:lock_typei1eed4:path5:c.txt9:lock_typei3eeee").ToJson());
}

// The disk error of a path conflict.
constexpr uint8_t kConflictingName = 64;

TEST_F(TransferWarningConflictTest, ConflictingNamesStayWhileTheConflictDoes) {
  Add("a", EntryType::kFolder);
  Add("a/kept")->SetFsErrorType(kConflictingName);
  Add("a/resolved");
  VavoFileEntry* complete = Add("a/complete");
  complete->SetFsErrorType(kConflictingName);
  complete->have_pieces = complete->total_pieces;
  VavoFileEntry* deleted = Add("a/deleted");
  deleted->SetFsErrorType(kConflictingName);
  deleted->state = EntryState::kDeleted;

  TransferWarningConflictFileName warning;
  EXPECT_FALSE(warning.IsValid());
  for (const char* path : {"a/kept", "a/resolved", "a/complete", "a/deleted", "no/such"}) {
    warning.AddName(path, std::string(path) + ".name");
  }
  EXPECT_EQ(warning.GetCount(), 5u);
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kChanged);
  EXPECT_EQ(warning.GetNames(), (std::map<std::string, std::string>{{"a/kept", "a/kept.name"}}));
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kUnchanged);
  EXPECT_EQ(DataOf(warning, transfer_.get()),
            ParseDict("d5:filesld4:path6:a/kept9:real_name11:a/kept.nameeee").ToJson());

  TestTransfer bare(creator_);
  EXPECT_EQ(warning.Revalidate(&bare), Revalidation::kGone);
  controller_->FindEntry("a/kept")->SetFsErrorType(0);
  EXPECT_EQ(warning.Revalidate(transfer_.get()), Revalidation::kGone);
}

TEST_F(WarningClockTest, ConflictingNamesMergeWithoutReplacing) {
  TransferWarningConflictFileName mine;
  mine.AddName("b", "mine");
  const int64_t created = Now();
  Tick(5);
  mine.AddName("b", "renamed");
  EXPECT_EQ(mine.GetLastUpdated(), created);
  TransferWarningConflictFileName theirs;
  theirs.AddName("a", "theirs");
  theirs.AddName("b", "theirs");
  EXPECT_TRUE(mine.Merge(&theirs));
  EXPECT_EQ(mine.GetNames(), (std::map<std::string, std::string>{{"a", "theirs"}, {"b", "renamed"}}));
  EXPECT_EQ(mine.GetLastUpdated(), created);
  TransferWarningConflictFileName empty;
  EXPECT_TRUE(mine.Merge(&empty));
  EXPECT_FALSE(mine.IsPersistent());
  mine.SetIgnored(true);
  EXPECT_FALSE(mine.IsPersistent()) << "never saved";
  EXPECT_EQ(CreateTransferError(ParseDict(SavedBytes(mine))), nullptr);
}

}  // namespace

}  // namespace zuza
