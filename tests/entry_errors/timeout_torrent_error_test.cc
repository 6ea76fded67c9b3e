// TimeoutTorrentError: the files whose transfers timed out, kept while they
// still wait for data.

#include "entry_errors/timeout_torrent_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entry_errors/entry_error_tree.h"
#include "entry_errors/file_entry_error.h"

namespace zuza {

namespace {

class TimeoutTorrentErrorTest : public EntryErrorTest {
 protected:
  // a's error with b's and c's merged in, pointed at a.
  std::shared_ptr<TimeoutTorrentError> ThreeFiles() {
    auto error = std::make_shared<TimeoutTorrentError>(a_);
    for (const VavoFileEntryRef& ref : {b_, c_}) {
      TimeoutTorrentError other(ref);
      EXPECT_TRUE(error->Merge(&other));
    }
    error->SetEntry(a_, folder_settings_);
    return error;
  }

  VavoFileEntryRef a_ = Ref("a");
  VavoFileEntryRef b_ = Ref("b");
  VavoFileEntryRef c_ = Ref("c");
};

TEST_F(TimeoutTorrentErrorTest, ConstructionHoldsTheTorrentsEntry) {
  TimeoutTorrentError error(a_);
  EXPECT_EQ(error.kind(), FileEntryErrorKind::kInactiveTimeout);
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.code_text(), "");
  EXPECT_EQ(error.files(), TimeoutTorrentError::Files{a_});
  EXPECT_TRUE(error.entry().IsNull()) << "pointed at it by SetEntry";
  error.SetEntry(a_, folder_settings_);
  EXPECT_EQ(error.GetDescription(), "Transfer for file " + std::string("a") + " is aborted by timeout");
}

TEST_F(TimeoutTorrentErrorTest, ThreeFilesUntilRefreshDropsThemAll) {
  std::shared_ptr<TimeoutTorrentError> held = ThreeFiles();
  TimeoutTorrentError& error = *held;
  EXPECT_EQ(error.GetDescription(),
            "Transfers for file " + std::string("a") + " and 2 more are aborted by timeout");
  EXPECT_TRUE(error.Refresh());
  EXPECT_EQ(error.files().size(), 3u);

  Complete(a_);
  Replace(b_);
  c_.entry->SetFlag(VavoFileEntry::kSelectedForDl, false);
  EXPECT_FALSE(error.Refresh());
  EXPECT_TRUE(error.files().empty());
  EXPECT_EQ(error.GetDescription(), "");
}

TEST_F(TimeoutTorrentErrorTest, RefreshMovesToTheFirstFileLeft) {
  std::shared_ptr<TimeoutTorrentError> held = ThreeFiles();
  TimeoutTorrentError& error = *held;
  Complete(a_);
  EXPECT_TRUE(error.Refresh());
  EXPECT_EQ(error.entry(), b_);
  EXPECT_EQ(error.GetDescription(),
            "Transfers for file " + std::string("b") + " and 1 more are aborted by timeout");
  c_.entry->state = EntryState::kDeleted;
  EXPECT_TRUE(error.Refresh());
  EXPECT_EQ(error.GetDescription(), "Transfer for file " + std::string("b") + " is aborted by timeout");
}

TEST_F(TimeoutTorrentErrorTest, WithoutTheFoldersSettingsNoFileCountsAsWaiting) {
  TimeoutTorrentError error(a_);
  error.SetEntry(a_, nullptr);
  EXPECT_FALSE(error.Refresh());
}

TEST_F(TimeoutTorrentErrorTest, SameAndMerge) {
  std::shared_ptr<TimeoutTorrentError> held = ThreeFiles();
  TimeoutTorrentError& error = *held;
  std::shared_ptr<TimeoutTorrentError> same = ThreeFiles();
  TimeoutTorrentError fewer(a_);
  EXPECT_TRUE(error.IsSame(same.get()));
  EXPECT_FALSE(error.IsSame(&fewer));
  EXPECT_FALSE(error.IsSame(nullptr));

  FileEntryError changed(FileEntryErrorKind::kFileChanged, 0);
  changed.SetEntry(Ref("d"), folder_settings_);
  EXPECT_FALSE(error.IsSame(&changed));
  EXPECT_FALSE(error.Merge(&changed));
  EXPECT_FALSE(error.Merge(nullptr));
  EXPECT_EQ(error.files().size(), 3u);

  EXPECT_TRUE(fewer.Merge(&error));
  EXPECT_TRUE(fewer.IsSame(&error)) << "a reference is held once";
}

}  // namespace

}  // namespace zuza
