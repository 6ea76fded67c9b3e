// The strategies and the transfers of their files: every way of giving up a
// file's data stops the transfer loaded for it, with the reason of that way,
// and a transfer that stopped sends the entry to the repair even before it
// held a piece; a switch into selective mode unloads every transfer of the
// folder before it chooses again, entry by entry.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/cancel_downloading_entry_message.h"
#include "file_jobs/recording_torrent_controller.h"
#include "file_strategies/strategy_fixture.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

using Removal = RecordingTorrentController::Removal;

class StrategyTorrentsTest : public StrategyTest {
 protected:
  // A file of the folder, its transfer loaded when the test says so; a file
  // still downloading holds no piece and is not on disk.
  VavoFileEntry* File(const std::string& relative, bool loaded, bool downloading) {
    VavoFileEntry* entry = AddFile(relative, "contents of " + relative);
    if (downloading) {
      entry->have_pieces = 0;
      entry->SetExistsOnDisk(false);
    }
    if (loaded) torrents_->loaded.insert(relative);
    return entry;
  }

  // The stops asked for the path, in order.
  std::vector<std::string> ReasonsFor(const std::string& relative) const {
    std::vector<std::string> reasons;
    for (const Removal& removal : torrents_->removals) {
      if (removal.path == relative) reasons.push_back(removal.reason);
    }
    return reasons;
  }

  static bool Pending(const VavoFileEntry* entry) { return entry->HasFlag(VavoFileEntry::kPendingDiskOperation); }

  std::shared_ptr<FolderKey> ReadOnlyKey() const {
    return UnmanagedFolderKey::Create(key_->GetSecret()->GetReadOnlyText());
  }
};

// Removing a folder's copy (with the entries, or from this device only):
// each stop carries the reason of the step that asked for it; a file whose
// transfer stopped waits for the repair, one with neither a transfer nor a
// piece does not.
TEST_F(StrategyTorrentsTest, RemovingAnEntryStopsTheTransfersBelowIt) {
  struct Case {
    const char* what;
    bool writable;
    bool propagate;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"this device only", true, false, {"FilesControllerStrategy::RemoveEntry"}},
      {"deleted for every device", true, true, {"ReadWriteStrategy::RemoveEntry"}},
      {"read-only folder", false, true, {"ReadOnlyStrategy::RemoveEntry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeController(c.writable ? key_ : ReadOnlyKey(), false);
    torrents_->removals.clear();
    VavoFileEntry* top = AddFolder("top");
    VavoFileEntry* loaded = File("top/loaded.bin", true, true);
    VavoFileEntry* idle = File("top/idle.bin", false, true);
    Strategy().RemoveEntry(top, c.propagate);
    // The first step that stopped the transfer is the one named; a step
    // after it finds none loaded any more.
    std::vector<std::string> reasons = ReasonsFor("top/loaded.bin");
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.front(), c.reasons.front());
    EXPECT_EQ(reasons.back(), "FilesControllerStrategy::RemoveEntry") << "the base step always asks too";
    EXPECT_TRUE(Pending(loaded)) << "a stopped transfer sends the file to the repair";
    EXPECT_FALSE(Pending(idle)) << "nothing to repair without a transfer or a piece";
    EXPECT_EQ(ReasonsFor("top/idle.bin").front(), c.reasons.front());
    EXPECT_TRUE(torrents_->loaded.empty());
  }
}

// Deleting the copy of a selective folder's file on disk turns it into a
// placeholder and stops the transfer that served it.
TEST_F(StrategyTorrentsTest, ASelectiveFilesRemovalOnDiskStopsItsTransfer) {
  ScopedMainSetting<SettingByte, uint8_t> placeholders(g_main_settings.enable_placeholders, 1);
  MakeController(key_, true);
  VavoFileEntry* held = File("held.bin", true, false);
  held->SetSelectedForDownload(true);
  Strategy().OnFileRemoved(InfoOf("held.bin"), held);
  EXPECT_EQ(ReasonsFor("held.bin"), std::vector<std::string>{"SelectiveStrategyBase::OnFileRemoved"});
  EXPECT_FALSE(held->IsSelectedForDownload());
  EXPECT_TRUE(Pending(held));
}

// Switching selective mode on: with placeholders every transfer of the
// folder is unloaded at once and the files not on disk stop as their
// placeholders are made; without, each file not on disk stops as it is
// deselected. Files on disk keep theirs.
TEST_F(StrategyTorrentsTest, SwitchingSelectiveModeOnStopsWhatIsNotOnDisk) {
  struct Case {
    const char* what;
    uint8_t placeholders;
    const char* reason;
    bool unloads_the_share;
  };
  const Case cases[] = {
      {"placeholders", 1, "CreatePlaceholderMessage", true},
      {"no placeholders", 0, "WebSelectiveStrategyBase::OnSelectiveVavoModeChanged", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedMainSetting<SettingByte, uint8_t> placeholders(g_main_settings.enable_placeholders, c.placeholders);
    MakeController(key_, true);
    torrents_->removals.clear();
    torrents_->unloaded_shares.clear();
    File("present.bin", true, false);
    VavoFileEntry* fetching = File("fetching.bin", true, true);
    Strategy().OnSelectiveVavoModeChanged();
    EXPECT_EQ(ReasonsFor("fetching.bin"), std::vector<std::string>{c.reason});
    EXPECT_TRUE(ReasonsFor("present.bin").empty());
    if (c.unloads_the_share) {
      EXPECT_EQ(torrents_->unloaded_shares, std::vector<ByteVector>{key_->GetKeyId()});
    } else {
      EXPECT_TRUE(torrents_->unloaded_shares.empty());
      EXPECT_FALSE(fetching->IsSelectedForDownload());
    }
  }
}

// Cancelling a selected file's download stops its transfer and has the
// entry job put the placeholder back; a file on disk is left alone.
TEST_F(StrategyTorrentsTest, CancellingADownloadStopsItsTransfer) {
  ScopedMainSetting<SettingByte, uint8_t> placeholders(g_main_settings.enable_placeholders, 1);
  MakeController(key_, true);
  VavoFileEntry* fetching = File("fetching.bin", true, true);
  fetching->SetSelectedForDownload(true);
  VavoFileEntry* present = File("present.bin", true, false);
  present->SetSelectedForDownload(true);
  for (VavoFileEntry* entry : {fetching, present}) {
    entry->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
    CancelDownloadingEntryMessage(entry).Process(controller_.get());
  }
  EXPECT_EQ(ReasonsFor("fetching.bin"), std::vector<std::string>{"CancelDownloadingEntryMessage"});
  EXPECT_FALSE(fetching->IsSelectedForDownload());
  EXPECT_TRUE(Pending(fetching));
  EXPECT_TRUE(ReasonsFor("present.bin").empty());
  EXPECT_TRUE(present->IsSelectedForDownload());
}

}  // namespace

}  // namespace zuza
