// A files controller's initialisation: a new folder's folders, databases and
// ID file, made before InitNew returns (through the job queue in cloud
// storage); a restored folder's tree and archive
// read back from the database, at once or through the job queue, preloaded
// or not; the loader's batches and their order; what the loader makes of the
// stored flags; and a load that stops at shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "codec/benc_dict.h"
#include "database/sqlite_db.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/folder_handle.h"
#include "files/open_vavo_handle.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

// The paths of a tree's entries in node-list (creation) order.
std::vector<std::string> PathsInCreationOrder(const VavoFileEntryTree& tree) {
  std::vector<std::string> paths;
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    if (const VavoFileEntry* entry = it.Get()->GetData()) paths.push_back(entry->GetPath());
  }
  return paths;
}

// Writes entries (free-standing, paths stored) into a folder database of
// the storage folder, as an earlier run would have.
void WriteDatabase(const std::string& path, const std::vector<VavoFileEntry>& entries,
                   const TransferSettings& settings) {
  VavoDb db(path, nullptr, nullptr);
  db.Open(false, settings);
  SQLiteTransaction transaction(&db.GetFilesDb());
  SQLiteStatement cached;
  for (const VavoFileEntry& entry : entries) ASSERT_TRUE(db.SaveEntry(entry, cached));
  cached = SQLiteStatement();
  ASSERT_EQ(transaction.Commit(), 0);
}

VavoFileEntry StoredEntry(const std::string& path, EntryType type) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = type;
  entry.mtime = 1700000000;
  entry.time = 1700000000;
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

TEST_F(FilesControllerDbTest, ANewFolderIsMadeWithItsDatabasesAndIdFileBeforeInitNewReturns) {
  CaptureLog log;
  RecordingFilesControllerListener owner;
  const std::string root = dir_.Path("new/parents/root");
  auto controller = NewController();
  std::vector<std::string> calls_on_return;
  bool completed_on_return = false;
  OnCore([&] {
    controller->InitNew(root, SecretKey(), 0x0102030405060708, false, false, &owner, disk_io_, handler_, {});
    calls_on_return = owner.calls;
    completed_on_return = log.Contains(": init complete");
  });
  EXPECT_EQ(calls_on_return, std::vector<std::string>{"OnFilesControllerInitialized"});
  EXPECT_TRUE(completed_on_return);
  EXPECT_TRUE(log.Contains(": init from scratch"));
  EXPECT_TRUE(controller->IsInitialized());
  EXPECT_TRUE(controller->IsDbLoaded());
  EXPECT_TRUE(controller->IsSyncedFilesLookupDone()) << "a new synced-files database has nothing to look up";

  // The share id's first 20 bytes in upper-case hexadecimal and the first
  // number of the event counter, with the companions beside it.
  const std::string named = controller->GetFolderKey()->GetKeyId().ToString().substr(0, 40);
  ASSERT_EQ(named.size(), 40u);
  EXPECT_TRUE(std::all_of(named.begin(), named.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));
  const std::string main = StoragePath(named + ".1.db");
  EXPECT_EQ(controller->GetDatabase()->GetMainDb().GetPath(), main);
  EXPECT_TRUE(log.Contains("Initializing database with path \"" + main + "\""));
  for (const char* suffix : {".1.db", ".1.files.db", ".1.sf.db"})
    EXPECT_TRUE(EntryExists(StoragePath(named + suffix))) << suffix;

  // The root with its missing parents, the preferences folder, the ID file
  // with the suffix appended least significant byte first, the empty
  // access-list marker.
  const ByteVector& share_id = controller->GetFolderKey()->GetKeyId();
  EXPECT_EQ(ContentsOf(root + "/.vavo/ID"),
            std::string(share_id.begin(), share_id.end()) + "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_TRUE(EntryExists(root + "/.vavo/root_acl_entry"));
  EXPECT_EQ(ContentsOf(root + "/.vavo/root_acl_entry"), "");
  // A new folder had no saved root identity: the manager saves soon.
  EXPECT_EQ(save_state_requests_.load(), 1);
  EXPECT_TRUE(controller->GetRootFileId().IsSet());
}

// A new folder in cloud storage is made through the job queue: InitNew
// returns before anything reaches the service.
TEST_F(FilesControllerDbTest, ANewFolderInCloudStorageIsMadeThroughTheJobQueue) {
  const ScopedStorageTraits cloud(StorageTraits{.cloud = true});
  RecordingFilesControllerListener owner;
  const std::string root = dir_.Path("bucket/root");
  auto controller = NewController();
  std::vector<std::string> calls_on_return;
  bool initialized_on_return = true;
  OnCore([&] {
    controller->InitNew(root, SecretKey(), 0, false, false, &owner, disk_io_, handler_, {});
    calls_on_return = owner.calls;
    initialized_on_return = controller->IsInitialized();
  });
  EXPECT_TRUE(calls_on_return.empty());
  EXPECT_FALSE(initialized_on_return);
  WaitUntilOnCore([&] { return controller->IsInitialized(); });
  OnCore([&] { EXPECT_EQ(owner.calls, std::vector<std::string>{"OnFilesControllerInitialized"}); });
  EXPECT_TRUE(EntryExists(root + "/.vavo/ID"));
}

// Storage without folders of its own gets the preferences folder, which
// holds its place, through the storage's folder handle, never as a local
// directory.
TEST_F(FilesControllerDbTest, AnObjectStoreGetsThePreferencesFolderThroughItsFolderHandle) {
  const ScopedStorageTraits objects(StorageTraits{.cloud = true, .folders = false});
  std::vector<std::string> folders_made;
  SetVavoHandleFactory([&](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind != VavoHandleKind::kFolder) return nullptr;
    folders_made.push_back(path);
    return std::make_shared<FolderHandle>(path);
  });
  const std::string root = dir_.MakeDirs("bucket") + "/prefix";
  auto controller = NewController();
  OnCore([&] { controller->InitNew(root, SecretKey(), 0, false, false, nullptr, disk_io_, handler_, {}); });
  WaitUntilOnCore([&] { return controller->IsInitialized(); });
  SetVavoHandleFactory(nullptr);
  EXPECT_EQ(folders_made, std::vector<std::string>{root + "/.vavo"});
}

TEST_F(FilesControllerDbTest, OpeningAgainKeepsTheNameOfTheDatabaseOpenAlready) {
  auto controller = NewController();
  OnCore([&] {
    controller->SetUpNew(dir_.MakeDirs("kept"), SecretKey(), false, nullptr, disk_io_, {});
    controller->OpenDatabase(handler_);
    const std::string first = controller->GetDatabase()->GetMainDb().GetPath();
    controller->OpenDatabase(handler_);
    EXPECT_EQ(controller->GetDatabase()->GetMainDb().GetPath(), first);
  });
  EXPECT_EQ(event_id_.load(), 1u) << "the counter is drawn for a new name only";
}

TEST_F(FilesControllerDbTest, ARestartLoadsTheSameTreeAndArchiveRecords) {
  struct Case {
    const char* what;
    bool run_async;
    int32_t preload_mode;
    const char* logged;  // a line of the chosen preload mode
  };
  const Case cases[] = {
      {"at once, read in place", false, 0, "start reading files from DB, preload_mode = 0"},
      {"queued, preloaded", true, 1, "db preloaded in"},
      {"queued, preloaded as memory allows", true, 2, "set db preload to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = dir_.MakeDirs(std::string("restart") + std::to_string(c.preload_mode));
    const ByteVector content(20, 0xC4);
    auto first = NewController();
    InitNewFolder(*first, root);
    std::vector<std::string> paths;
    ByteVector tree_hash;
    std::string database;
    OnCore([&] {
      AddFile(*first, "docs", EntryType::kFolder);
      AddFile(*first, "docs/a.txt");
      AddFile(*first, "docs/b.txt");
      AddFile(*first, "top.bin");
      ASSERT_NE(first->GetArchive()->AddDeletedFile("docs/old.txt", content, 1600000000, 42), nullptr);
      first->SaveFiles(true, false);
      paths = PathsInCreationOrder(first->GetTree());
      tree_hash = first->GetTree().GetTreeHash();
      database = first->GetDatabase()->GetMainDb().GetPath();
    });
    ASSERT_EQ(paths.size(), 4u);
    Release(first);

    CaptureLog log;
    auto second = NewController(
        [&](TransferSettings& settings) { settings.SetByIndex(kDbPreloadOnStartupMode, c.preload_mode); });
    InitRestoredFolder(*second, root, SavedWithDatabase(database.substr(database.rfind('/') + 1)),
                       c.run_async);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_TRUE(log.Contains("end reading files from DB, read 4 records"));
    EXPECT_TRUE(log.Contains(": init complete"));
    OnCore([&] {
      EXPECT_TRUE(second->IsDbLoaded());
      EXPECT_EQ(second->GetDatabase()->GetMainDb().GetPath(), database);
      EXPECT_EQ(PathsInCreationOrder(second->GetTree()), paths);
      EXPECT_EQ(second->GetTree().GetTreeHash(), tree_hash);
      for (auto it = second->GetTree().Begin(); it != second->GetTree().End(); it.Next())
        EXPECT_FALSE(it.Get()->GetData()->HasFlag(VavoFileEntry::kChanged)) << it.Get()->GetData()->GetPath();
      const VavoTrashFolder::TrashedFile archived = second->GetArchive()->FindDeletedFile(content);
      ASSERT_NE(archived.record, nullptr);
      EXPECT_EQ(archived.path, root + "/.vavo/Archive/docs/old.txt");
      EXPECT_EQ(archived.mtime, 1600000000);
      EXPECT_EQ(archived.size, 42);
    });
  }
}

TEST_F(FilesControllerDbTest, AnEncryptedFolderGetsItsIndexBackWithTheTree) {
  const std::optional<std::string> secret = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(secret);
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(*secret);
  ASSERT_TRUE(key->IsEncrypted());
  const std::string root = dir_.MakeDirs("encrypted");
  auto first = NewController();
  InitNewFolder(*first, root, key);
  ByteVector index_hash;
  std::string database;
  OnCore([&] {
    ASSERT_NE(first->GetEncryptedTree(), nullptr);
    const std::pair<const char*, EntryType> added[] = {
        {"docs", EntryType::kFolder}, {"docs/a.txt", EntryType::kFile}, {"top.bin", EntryType::kFile}};
    for (const auto& [path, type] : added) {
      VavoFileEntry* entry = AddFile(*first, path, type);
      first->GetEncryptedTree()->IndexEntry(entry);
      entry->ForceMarkEncryptedNodeChanged();
    }
    first->SaveFiles(true, false);
    index_hash = first->GetEncryptedTree()->GetTreeHash();
    database = first->GetDatabase()->GetMainDb().GetPath();
  });
  ASSERT_FALSE(index_hash.empty());
  Release(first);

  auto second = NewController();
  InitRestoredFolder(*second, root, SavedWithDatabase(database.substr(database.rfind('/') + 1)), true,
                     UnmanagedFolderKey::Create(*secret));
  OnCore([&] {
    ASSERT_NE(second->GetEncryptedTree(), nullptr);
    for (auto it = second->GetTree().Begin(); it != second->GetTree().End(); it.Next())
      EXPECT_NE(it.Get()->GetData()->encrypted_node, nullptr) << it.Get()->GetData()->GetPath();
    EXPECT_EQ(second->GetEncryptedTree()->GetTreeHash(), index_hash);
  });
}

TEST_F(FilesControllerDbTest, RowsAreParsedInBatchesAndInsertedInTableOrder) {
  struct Case {
    int files;  // below one folder, which is the table's first row
    std::vector<std::string> batches;
  };
  const Case cases[] = {
      {9999, {"parsing 10000 entry records"}},
      {10000, {"parsing 10000 entry records", "parsing 1 entry records"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files + 1);
    const std::string name = "rows" + std::to_string(c.files) + ".db";
    std::vector<VavoFileEntry> stored;
    std::vector<std::string> expected{"d"};
    stored.push_back(StoredEntry("d", EntryType::kFolder));
    for (int i = 0; i < c.files; ++i) {
      char file[16];
      snprintf(file, sizeof file, "d/f%05d", i);
      stored.push_back(StoredEntry(file, EntryType::kFile));
      expected.emplace_back(file);
    }
    WriteDatabase(StoragePath(name), stored, *folder_settings_);

    ScopedLogMask mask(2);
    CaptureLog log;
    auto controller = NewController();
    InitRestoredFolder(*controller, dir_.MakeDirs("rows" + std::to_string(c.files)), SavedWithDatabase(name),
                       true);
    std::vector<std::string> batch_lines;
    for (const std::string& line : log.Lines()) {
      for (const char* text : {"parsing 10000 entry records", "parsing 1 entry records"})
        if (line.find(text) != std::string::npos) batch_lines.emplace_back(text);
    }
    EXPECT_EQ(batch_lines, c.batches);
    EXPECT_FALSE(log.Contains("Failed to insert entry"));
    OnCore([&] {
      // The last row's folder came in the first batch: it was found only
      // because the batches entered the tree in order.
      EXPECT_EQ(PathsInCreationOrder(controller->GetTree()), expected);
      int32_t serial = -1;
      for (auto it = controller->GetTree().Begin(); it != controller->GetTree().End(); it.Next()) {
        EXPECT_GT(it.Get()->GetData()->serial, serial);
        serial = it.Get()->GetData()->serial;
      }
    });
  }
}

TEST_F(FilesControllerDbTest, TheLoaderKeepsErrorsOnlyWithAPendingDiskOperationAndAppliesTheIgnoreList) {
  const PeerID own = PeerOf(0x42);
  std::vector<VavoFileEntry> stored;
  VavoFileEntry pending = StoredEntry("a_pending", EntryType::kFile);
  pending.SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  pending.fs_error_type = kFsErrorLocked;
  pending.owner = own;
  pending.otime = 70;
  stored.push_back(pending);
  VavoFileEntry stale = StoredEntry("b_stale_error", EntryType::kFile);
  stale.fs_error_type = kFsErrorAccessDenied;
  stale.owner = own;
  stale.otime = 90;
  stored.push_back(stale);
  VavoFileEntry identified = StoredEntry("c_identified", EntryType::kFile);
  identified.file_id = VavoFileInfo::FileID(7, 8);
  identified.otime = 500;  // another device's: not counted as own
  stored.push_back(identified);
  VavoFileEntry ignored =
      StoredEntry("f.zelv", EntryType::kFile);  // placeholder files are never synchronised
  ignored.SetFlag(VavoFileEntry::kExistsOnDisk, true);
  stored.push_back(ignored);
  WriteDatabase(StoragePath("flags.db"), stored, *folder_settings_);

  // The jobs the initialisation queues may settle the locked entry at
  // once: what the load left is taken as the folder reports itself ready.
  struct Owner : RecordingFilesControllerListener {
    void OnFilesControllerInitialized(VavoFilesController* controller) override {
      RecordingFilesControllerListener::OnFilesControllerInitialized(controller);
      locked = controller->GetLockedEntries();
      fs_errors_pending = controller->HasFsErrorsPending();
      pending_error = controller->GetEntryByPath("a_pending")->fs_error_type;
    }
    int32_t locked = 0;
    bool fs_errors_pending = false;
    uint8_t pending_error = 0;
  } owner;
  auto controller = NewController();
  OnCore([&] {
    controller->InitFromDict(dir_.MakeDirs("flags"), SecretKey(own), 0, SavedWithDatabase("flags.db"), false,
                             &owner, disk_io_, handler_, {}, false);
  });
  WaitUntilOnCore([&] { return controller->IsInitialized(); });
  OnCore([&] {
    ASSERT_GE(owner.calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(owner.calls.begin(), owner.calls.begin() + 2),
              (std::vector<std::string>{"OnEntryLockStateChanged a_pending 0", "OnFilesControllerInitialized"}));
    EXPECT_EQ(owner.locked, 1);
    EXPECT_TRUE(owner.fs_errors_pending);
    EXPECT_EQ(owner.pending_error, kFsErrorLocked);
    EXPECT_EQ(controller->GetEntryByPath("b_stale_error")->fs_error_type, 0);
    EXPECT_EQ(controller->GetMaxOwnOtime(), 90);
    const auto& index = controller->GetFileIdIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.begin()->second, controller->GetEntryByPath("c_identified"));
    const VavoFileEntry* placeholder = controller->GetEntryByPath("f.zelv");
    EXPECT_TRUE(placeholder->HasFlag(VavoFileEntry::kIgnored));
    EXPECT_FALSE(placeholder->HasFlag(VavoFileEntry::kExistsOnDisk));
    // Not a selective folder: everything is wanted.
    EXPECT_TRUE(controller->GetEntryByPath("b_stale_error")->HasFlag(VavoFileEntry::kSelectedForDl));
    // The recheck the locked entry arms outlives this test's listener.
    controller->SetListener(nullptr);
  });
}

TEST_F(FilesControllerDbTest, APreloadedDatabaseWithoutItsFilesTableIsReopenedAndRead) {
  {
    // An old main database with a table of its own and no entries database.
    SQLiteDb bare(StoragePath("bare.db"));
    ASSERT_TRUE(bare.Open());
    ASSERT_TRUE(bare.Exec("CREATE TABLE other(x INTEGER)"));
  }
  CaptureLog log;
  auto controller =
      NewController([](TransferSettings& settings) { settings.SetByIndex(kDbPreloadOnStartupMode, 1); });
  InitRestoredFolder(*controller, dir_.MakeDirs("bare"), SavedWithDatabase("bare.db"), false);
  EXPECT_TRUE(log.Contains("reopen db and disable preload, db wasn't initialized properly"));
  EXPECT_TRUE(log.Contains("end reading files from DB, read 0 records"));
  OnCore([&] {
    EXPECT_TRUE(controller->IsDbLoaded()) << "saves are not refused for good";
    EXPECT_TRUE(controller->GetDatabase()->HasFilesTable());
  });
}

TEST_F(FilesControllerDbTest, AStoppedControllerReadsNothingAndStaysUnloaded) {
  WriteDatabase(StoragePath("stopped.db"), {StoredEntry("a", EntryType::kFile)}, *folder_settings_);
  CaptureLog log;
  auto controller = NewController();
  const BencodedDict saved = SavedWithDatabase("stopped.db");
  OnCore([&] {
    controller->SetUpFromDict(dir_.MakeDirs("stopped"), SecretKey(), saved, false, nullptr, disk_io_, {});
    controller->LoadDatabase(saved, handler_);
    controller->Stop();
    VavoFileEntryTree tree(controller->GetFolderKey()->GetHashProvider(), '/');
    tree.CreateRoot(controller->GetRootPath());
    std::vector<VavoFileEntry*> errors;
    controller->ReadDB(tree, nullptr, errors);
    EXPECT_EQ(tree.Begin(), tree.End());
    EXPECT_FALSE(controller->IsDbLoaded());
  });
  EXPECT_TRUE(log.Contains("db read aborted due to shutdown"));
  EXPECT_FALSE(log.Contains("end reading files from DB"));
}

}  // namespace

}  // namespace zuza
