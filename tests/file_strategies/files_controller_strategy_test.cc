// Which strategy a folder gets, what a folder without one does, and the
// behaviour every strategy shares.

#include "file_jobs/files_controller_strategy.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/indexed_local_item.h"
#include "file_strategies/files_controller_strategy_factory.h"
#include "file_strategies/strategy_fixture.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The class of the object, as "zuza::ReadWriteStrategy".
std::string ClassNameOf(const FilesControllerStrategy& strategy) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(strategy).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 ? std::string(name.get()) : std::string();
}

TEST(FilesControllerStrategyChoice, TheFirstMatchingRuleDecidesTheClass) {
  TempDir dir;
  auto registered = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(registered.get());
  const std::shared_ptr<FolderKey> writable = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite());
  const std::string read_only_text = writable->GetSecret()->GetReadOnlyText();
  struct Case {
    const char* what;
    bool archive;
    bool fs_read_only;
    bool writable;
    bool selective;
    bool virtual_folder;
    bool placeholders;
    StrategyKind kind;
  };
  const Case cases[] = {
      {"archive, read-only key, selective", true, false, false, true, false, false, StrategyKind::kArchive},
      {"archive on a read-only file system", true, true, true, false, false, false, StrategyKind::kArchive},
      {"read-only file system, writable key", false, true, true, false, false, false, StrategyKind::kReadOnlyFS},
      {"read-only file system, selective", false, true, false, true, false, true, StrategyKind::kReadOnlyFS},
      {"selective, writable, placeholders", false, false, true, true, false, true,
       StrategyKind::kSelectiveReadWrite},
      {"selective, writable", false, false, true, true, false, false, StrategyKind::kWebSelectiveRW},
      {"selective, writable, virtual with placeholders on", false, false, true, true, true, true,
       StrategyKind::kWebSelectiveRW},
      {"selective, read-only, placeholders", false, false, false, true, false, true,
       StrategyKind::kSelectiveReadOnly},
      {"selective, read-only", false, false, false, true, false, false, StrategyKind::kWebSelectiveRO},
      {"selective, read-only, virtual with placeholders on", false, false, false, true, true, true,
       StrategyKind::kWebSelectiveRO},
      {"virtual, writable", false, false, true, false, true, false, StrategyKind::kShareFilesRW},
      {"virtual, read-only", false, false, false, false, true, true, StrategyKind::kShareFilesRO},
      {"writable", false, false, true, false, false, true, StrategyKind::kReadWrite},
      {"read-only", false, false, false, false, false, false, StrategyKind::kReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedMainSetting<SettingByte, uint8_t> placeholders(g_main_settings.enable_placeholders, c.placeholders);
    auto settings = std::make_shared<TransferSettings>(registered);
    settings->SetByIndex(kFsReadOnly, c.fs_read_only);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    // An archive folder's owner makes it of kind 5.
    auto controller =
        VavoFilesController::Create(MakeRunContext(context), c.virtual_folder ? 2 : c.archive ? 5 : 0);
    controller->SetArchiveFolder(c.archive);
    CaptureLog log;
    // Set up as its owner does, on the core thread.
    CoreLock core_lock;
    controller->SetUpNew(dir.path(), c.writable ? writable : UnmanagedFolderKey::Create(read_only_text),
                         c.selective, nullptr, nullptr, {});
    EXPECT_EQ(ChooseStrategyKind(*controller), c.kind) << StrategyClassName(c.kind);
    ASSERT_NE(controller->GetStrategy(), nullptr);
    EXPECT_EQ(ClassNameOf(*controller->GetStrategy()), std::string("zuza::") + StrategyClassName(c.kind));
    const bool writes = c.kind == StrategyKind::kReadWrite || c.kind == StrategyKind::kShareFilesRW ||
                        c.kind == StrategyKind::kWebSelectiveRW;
    const bool reads_only = c.kind == StrategyKind::kReadOnly || c.kind == StrategyKind::kReadOnlyFS ||
                            c.kind == StrategyKind::kArchive || c.kind == StrategyKind::kShareFilesRO ||
                            c.kind == StrategyKind::kWebSelectiveRO;
    const bool placeholders_kind =
        c.kind == StrategyKind::kSelectiveReadWrite || c.kind == StrategyKind::kSelectiveReadOnly;
    if (placeholders_kind) {
      ASSERT_NE(controller->GetStrategy(), nullptr);
      EXPECT_EQ(controller->GetStrategy()->IsReadOnly(), c.kind == StrategyKind::kSelectiveReadOnly);
      EXPECT_TRUE(controller->GetStrategy()->IsSelective());
      EXPECT_TRUE(controller->GetStrategy()->UsesPlaceholders());
      EXPECT_FALSE(controller->IsStopped());
      EXPECT_FALSE(controller->GetIgnoreList().Matches("photo.jpg.zelv")) << "placeholder files are the folder's";
    } else {
      ASSERT_TRUE(writes || reads_only) << StrategyClassName(c.kind);
      ASSERT_NE(controller->GetStrategy(), nullptr);
      EXPECT_EQ(controller->GetStrategy()->IsReadOnly(), reads_only);
      // Entries from peers wait for their selection in a share-files or
      // web-selective folder.
      EXPECT_EQ(controller->GetStrategy()->IsSelective(),
                c.kind == StrategyKind::kShareFilesRW || c.kind == StrategyKind::kShareFilesRO ||
                    c.kind == StrategyKind::kWebSelectiveRW || c.kind == StrategyKind::kWebSelectiveRO);
      EXPECT_FALSE(controller->IsStopped());
      // The share-files kinds: 2 sending, 3 receiving.
      const int32_t fc_type = c.kind == StrategyKind::kArchive ? 5
                              : reads_only                     ? (c.virtual_folder ? 3 : 1)
                              : c.virtual_folder               ? 2
                                                               : 0;
      EXPECT_EQ(controller->GetFcType(), fc_type);
      EXPECT_NE(controller->GetArchive(), nullptr);
      EXPECT_TRUE(controller->GetIgnoreList().Matches("photo.jpg.zelv")) << "placeholder files are ignored";
    }
  }
}

class FilesControllerSharedStrategyTest : public StrategyTest {};

TEST_F(FilesControllerSharedStrategyTest, AStreamFoundAsRecordedOnlyLosesItsForcedUpdate) {
  struct Case {
    const char* what;
    const char* found;  // the stream's contents on disk
    bool kept;
  };
  const Case cases[] = {{"as recorded", "recorded", true}, {"changed", "rewritten", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddFile("f.txt", "file");
    VavoFileEntry* stream = AddStream("f.txt", "meta", "recorded");
    stream->SetFlag(VavoFileEntry::kForceUpdate, true);
    const int64_t otime = stream->otime;
    listener_.calls.clear();
    CaptureLog log;
    IndexedLocalItem item = ItemOf(LocalStream("f.txt", "meta", c.found));
    EXPECT_EQ(Strategy().ApplyLocalStream(item), stream);
    EXPECT_EQ(log.Contains("existing stream"), !c.kept);
    if (c.kept) {
      EXPECT_FALSE(stream->HasFlag(VavoFileEntry::kForceUpdate));
      EXPECT_EQ(stream->otime, otime);
      EXPECT_TRUE(listener_.calls.empty());
      EXPECT_TRUE(log.Lines().empty());
    } else {
      // Taken in as the stream's new version.
      EXPECT_EQ(stream->size, static_cast<int64_t>(std::string(c.found).size()));
      EXPECT_EQ(listener_.calls,
                (std::vector<std::string>{"OnLocalFileReplaced f.txt/meta", "OnLocalFileChanged f.txt/meta"}));
    }
  }
}

TEST_F(FilesControllerSharedStrategyTest, AStreamTheTreeDoesNotKnowIsTakenInAsANewEntry) {
  AddFile("f.txt", "file");
  IndexedLocalItem item = ItemOf(LocalStream("f.txt", "meta", "new"));
  VavoFileEntry* stream = Strategy().ApplyLocalStream(item);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(controller_->GetEntryByPath("f.txt/meta"), stream);
  EXPECT_EQ(listener_.calls, std::vector<std::string>{"OnLocalFileAdded f.txt/meta"});
}

TEST_F(FilesControllerSharedStrategyTest, RemovingFromThisDeviceOnlyKeepsTheFolderEntries) {
  VavoFileEntry* folder = AddFolder("top");
  VavoFileEntry* held = AddFile("top/held.txt", "held");
  VavoFileEntry* locked = AddFile("top/locked.txt", "locked");
  controller_->SetEntryErrorFlags(locked, kFsErrorLocked);
  ASSERT_EQ(controller_->GetLockedEntries(), 1);
  const VavoFileInfo::FileID id = held->file_id;
  controller_->GetFileIdIndex()[id] = held;
  const int64_t time = held->time;
  listener_.calls.clear();
  Strategy().RemoveEntry(folder, false);
  for (VavoFileEntry* entry : {folder, held, locked}) {
    SCOPED_TRACE(entry->GetPath());
    EXPECT_EQ(entry->state, EntryState::kCreated);
    EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kSelectedForDl));
    EXPECT_EQ(entry->fs_error_type, 0);
    EXPECT_FALSE(entry->file_id.IsSet());
    // Each of them now waits for the disk to be brought in line.
    EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kPendingDiskOperation));
  }
  EXPECT_EQ(held->time, time) << "no new version";
  EXPECT_EQ(held->have_pieces, 0u);
  EXPECT_TRUE(controller_->GetFileIdIndex().empty());
  EXPECT_EQ(controller_->GetLockedEntries(), 0);
  EXPECT_EQ(listener_.calls, (std::vector<std::string>{"OnEntryPiecesChanged top/held.txt 1",
                                                       "OnEntryLockStateChanged top/locked.txt 1",
                                                       "OnEntryPiecesChanged top/locked.txt 1"}));
}

TEST_F(FilesControllerSharedStrategyTest, LeavingASelectiveModeSelectsWhatIsNotOnDisk) {
  VavoFileEntry* present = AddFile("present.txt", "here");
  VavoFileEntry* unselected = AddFile("unselected.txt", "here too");
  unselected->SetSelectedForDownload(false);
  VavoFileEntry* missing = AddFile("missing.txt", "gone");
  missing->have_pieces = 0;
  missing->SetSelectedForDownload(false);
  for (VavoFileEntry* entry : {present, unselected, missing}) entry->SetFlag(VavoFileEntry::kChanged, false);
  Strategy().OnSelectiveVavoModeChanged();
  EXPECT_FALSE(present->HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_FALSE(present->HasFlag(VavoFileEntry::kChanged));
  for (VavoFileEntry* entry : {unselected, missing}) {
    SCOPED_TRACE(entry->GetPath());
    EXPECT_TRUE(entry->IsSelectedForDownload());
    EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kChanged));
  }
}

}  // namespace

}  // namespace zuza
