// The files of a folder's databases beside the entry tree: the names a
// restored folder's saved state gives them, the availability file read back
// once, the named-streams folder, and the synced-files records that let the
// first indexing recognise files synchronised before.

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/availability_info.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/vavo_file_info.h"
#include "file_jobs/files_availability.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_working_directory.h"

namespace zuza {

namespace {

class DatabaseFilesTest : public FilesControllerDbTest {
 protected:
  // A controller set up (not initialised) for a folder at root.
  std::shared_ptr<VavoFilesController> SetUpFolder(const std::string& root, const BencodedDict& saved = {}) {
    auto controller = NewController();
    OnCore([&] { controller->SetUpFromDict(root, SecretKey(), saved, false, nullptr, disk_io_, {}); });
    return controller;
  }

  // The share id's first 20 bytes as file names carry them.
  static std::string NamedShareId(const VavoFilesController& controller) {
    return controller.GetFolderKey()->GetKeyId().ToString().substr(0, 40);
  }
};

TEST_F(DatabaseFilesTest, TheSavedStateNamesTheDatabases) {
  const std::string root = dir_.MakeDirs("named");
  dir_.MakeDirs("named/.vavo");
  const std::string prefs = root + "/.vavo/";
  const std::string old_path = dir_.MakeDirs("elsewhere") + "/prev.db";
  struct Case {
    const char* what;
    std::string root;
    BencodedDict saved;
    std::string main;    // expected path; "" for "<share id>.db" in storage
    std::string synced;  // expected path
    bool in_prefs;
  };
  auto saved = [](std::vector<std::pair<const char*, std::string>> texts, int in_prefs) {
    BencodedDict dict;
    for (const auto& [key, value] : texts) dict.SetStringObj(key, value);
    if (in_prefs >= 0) dict.SetInt("db_locate_in_prefs_folder", in_prefs);
    return dict;
  };
  const Case cases[] = {
      // The trailing '.', 'd' and 'b' characters go as a set, lower case
      // only.
      {"a stem ending in b and d", root, saved({{"db_name", "x3bd.db"}}, 0), StoragePath("x3bd.db"),
       StoragePath("x3.sf.db"), false},
      {"upper case is kept", root, saved({{"db_name", "X3BD.db"}}, -1), StoragePath("X3BD.db"),
       StoragePath("X3BD.sf.db"), false},
      {"in the preferences folder", root, saved({{"db_name", "f.db"}}, 1), prefs + "f.db", prefs + "f.sf.db",
       true},
      {"no root: the storage folder", "", saved({{"db_name", "f.db"}}, 1), StoragePath("f.db"),
       StoragePath("f.sf.db"), false},
      {"an older full path", root, saved({{"db_path", old_path}}, 0), old_path, StoragePath("prev.sf.db"),
       false},
      {"a saved synced-files name", root, saved({{"db_name", "n.db"}, {"db_sf_name", "mine.sf.db"}}, 0),
       StoragePath("n.db"), StoragePath("mine.sf.db"), false},
      {"nothing saved", root, saved({}, -1), "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    auto controller = SetUpFolder(c.root, c.saved);
    const std::string share = NamedShareId(*controller);
    const std::string main = c.main.empty() ? StoragePath(share + ".db") : c.main;
    const std::string synced = c.synced.empty() ? StoragePath(share + ".sf.db") : c.synced;
    OnCore([&] {
      controller->LoadDatabase(c.saved, handler_);
      EXPECT_EQ(controller->GetDatabase()->GetMainDb().GetPath(), main);
      EXPECT_EQ(controller->GetSyncedFilesDb()->GetDb().GetPath(), synced);
      EXPECT_EQ(controller->IsDbInPrefsFolder(), c.in_prefs);
      EXPECT_TRUE(controller->GetSyncedFilesDb()->IsOpen());
    });
    EXPECT_TRUE(log.Contains("Loading database with path \"" + main + "\" / \"" + synced + "\""));
    Release(controller);
  }
}

// An availability file as the controller's shutdown writes it: the peer and
// entry records the reader passes over, then the table's block.
// Without records, the counts claim what is not there.
ByteVector AvailabilityFile(uint32_t peers, uint64_t entries, size_t hash_size, const ByteVector& table,
                            bool with_records = true) {
  ByteVector body;
  auto append = [&body](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) body.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  append(peers, 4);
  if (with_records) body.insert(body.end(), 24 * size_t{peers}, 0xAB);
  append(entries, 8);
  if (with_records) body.insert(body.end(), entries * (hash_size + 4), 0xCD);
  body.insert(body.end(), table.begin(), table.end());
  ByteVector file{'a', 'v', '1', 0};
  file.resize(24);
  SHA1(body.data(), body.size(), file.data() + 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST_F(DatabaseFilesTest, AnAvailabilityFileIsLoadedAndDeletedOnlyWhenItHoldsTogether) {
  // A table with one peer holding a file whole.
  VavoFileEntryTree tree(TestHashProvider(), '/');
  tree.CreateRoot("");
  VavoFileEntry file;
  file.state = EntryState::kCreated;
  file.type = EntryType::kFile;
  file.size = 4096;
  file.total_pieces = 1;
  file.GetOrCreateLocation().path = PathVector("a");
  FilesAvailability source;
  source.SetPeerFileByIndex(1, *tree.AddEntry(file), 1, std::nullopt, 0, nullptr);
  ByteVector table;
  source.Serialize(table);
  const ByteVector good = AvailabilityFile(2, 3, 20, table);

  ByteVector bad_magic = good;
  bad_magic[2] = '2';
  ByteVector bad_digest = good;
  bad_digest[10] ^= 1;
  struct Case {
    const char* what;
    ByteVector bytes;
    const char* refusal;  // null: loaded
  };
  const Case cases[] = {
      {"27 bytes", ByteVector(good.begin(), good.begin() + 27), "file is too short"},
      {"a bad magic", bad_magic, "wrong magic"},
      {"a bad digest", bad_digest, "wrong hash"},
      // Well signed, but the counts claim more records than there are bytes.
      {"peer records past the end", AvailabilityFile(1000, 0, 20, table, false), "file is too short"},
      {"entry records past the end", AvailabilityFile(0, uint64_t{1} << 60, 20, table, false),
       "file is too short"},
      {"a table cut short", AvailabilityFile(2, 3, 20, ByteVector(table.begin(), table.end() - 1)),
       "file is too short"},
      {"a whole file", good, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    auto controller = SetUpFolder(dir_.MakeDirs("availability"));
    const std::string path = controller->GetAvailabilityPath();
    EXPECT_EQ(path, StoragePath(NamedShareId(*controller) + ".availability"));
    dir_.WriteFile("storage/" + NamedShareId(*controller) + ".availability",
                   std::string(c.bytes.begin(), c.bytes.end()));
    OnCore([&] { controller->LoadAvailability(); });
    ByteVector loaded;
    OnCore([&] { controller->GetPeerAvailability().Serialize(loaded); });
    EXPECT_TRUE(log.Contains("start reading '" + path + "'"));
    if (c.refusal) {
      EXPECT_TRUE(log.Contains("failed to load availability info from '" + path + "': " + c.refusal));
      EXPECT_TRUE(EntryExists(path)) << "a refused file stays";
      ByteVector empty;
      FilesAvailability().Serialize(empty);
      EXPECT_EQ(loaded, empty);
    } else {
      EXPECT_TRUE(log.Contains("end reading '" + path + "'"));
      EXPECT_FALSE(EntryExists(path));
      EXPECT_EQ(loaded, table);
    }
    Release(controller);
  }
  CaptureLog log;
  auto controller = SetUpFolder(dir_.MakeDirs("availability"));
  OnCore([&] { controller->LoadAvailability(); });
  EXPECT_TRUE(log.Contains("failed to read '" + controller->GetAvailabilityPath() + "'"));
}

TEST_F(DatabaseFilesTest, TheAvailabilityFileWrittenWhenAControllerGoesReadsBack) {
  const std::string root = dir_.MakeDirs("written");
  auto controller = NewController();
  InitNewFolder(*controller, root);
  WaitUntilControllerIdle(*controller);
  const std::string path = controller->GetAvailabilityPath();
  ByteVector table;
  size_t entries = 0;
  OnCore([&] {
    VavoFileEntry* first = AddFile(*controller, "one.txt");
    VavoFileEntry* second = AddFile(*controller, "two.txt");
    first->total_pieces = 4;
    second->total_pieces = 2;
    const uint8_t bits[] = {0x0A};
    FilesAvailability& availability = controller->GetPeerAvailability();
    availability.SetPeerFileByIndex(0, *first, 4, std::nullopt, 0, nullptr);
    availability.SetPeerFileByIndex(2, *second, 1, std::span<const uint8_t>(bits), 0, nullptr);
    availability.Serialize(table);
    AvailabilityInfo::ForEachEntry(controller->GetTree(), [&](VavoFileEntry&) { ++entries; });
  });
  Release(controller);
  ASSERT_TRUE(EntryExists(path));
  // Header, no peer records, then one record per entry of the tree.
  const std::string written = ContentsOf(path);
  ASSERT_GE(written.size(), size_t{36});
  uint64_t counted = 0;
  for (int i = 0; i < 8; ++i) counted |= uint64_t{static_cast<uint8_t>(written[28 + i])} << (8 * i);
  EXPECT_EQ(counted, entries);
  EXPECT_EQ(written.substr(24, 4), std::string(4, '\0'));

  CaptureLog log;
  auto restored = SetUpFolder(root);
  ASSERT_EQ(restored->GetAvailabilityPath(), path);
  OnCore([&] { restored->LoadAvailability(); });
  ByteVector loaded;
  OnCore([&] { restored->GetPeerAvailability().Serialize(loaded); });
  EXPECT_TRUE(log.Contains("end reading '" + path + "'"));
  EXPECT_EQ(loaded, table);
  EXPECT_FALSE(EntryExists(path));
  Release(restored);
}

// Without a storage folder there is nowhere to keep the file: nothing lands
// in the directory the process runs in.
TEST_F(DatabaseFilesTest, AControllerWithoutAStorageFolderWritesNoAvailabilityFile) {
  const std::string root = dir_.MakeDirs("unstored");
  const std::string cwd = dir_.MakeDirs("cwd");
  auto controller = NewController();
  InitNewFolder(*controller, root);
  WaitUntilControllerIdle(*controller);
  OnCore([&] { AddFile(*controller, "one.txt"); });
  const std::string storage = GetStoragePath();
  {
    ScopedWorkingDirectory in(cwd);
    SetStoragePath("");
    Release(controller);
  }
  SetStoragePath(storage);
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
}

TEST_F(DatabaseFilesTest, TheStreamsFolderIsMadeOnceAndTriedAgainAfterAFailure) {
  const std::string root = dir_.MakeDirs("streams");
  CaptureLog log;
  auto controller = SetUpFolder(root);
  OnCore([&] { controller->InitStreamsStorage(); });
  EXPECT_TRUE(log.Contains("Unable to initialize Streams storage, error = 2"));
  EXPECT_FALSE(controller->IsStreamsStorageReady());
  dir_.MakeDirs("streams/.vavo");
  OnCore([&] { controller->InitStreamsStorage(); });
  EXPECT_TRUE(controller->IsStreamsStorageReady());
  EXPECT_TRUE(EntryExists(root + "/.vavo/Streams"));
}

TEST_F(DatabaseFilesTest, TheFirstIndexingRecognisesFilesRecordedByTheRunBefore) {
  const std::string root = dir_.MakeDirs("synced");
  for (const char* name : {"a", "b", "unknown"}) dir_.WriteFile(std::string("synced/") + name, name);
  auto first = NewController();
  InitNewFolder(*first, root);
  std::string database;
  OnCore([&] {
    // A new database: nothing to look up, and nothing is.
    EXPECT_FALSE(first->WasFileSynced(GetVavoFileInfo(root + "/a", 0)));
    first->RecordSyncedFile(AddFile(*first, "a"));
    first->RecordSyncedFile(AddFile(*first, "b"));
    // Not recorded: b stays the last one.
    first->RecordSyncedFile(AddFile(*first, "transfer_job_commit", EntryType::kSymlink));
    first->SaveFiles(true, false);
    database = first->GetDatabase()->GetMainDb().GetPath();
  });
  Release(first);

  CaptureLog log;
  auto second = NewController();
  InitRestoredFolder(*second, root, SavedWithDatabase(database.substr(database.rfind('/') + 1)), false);
  OnCore([&] {
    EXPECT_FALSE(second->IsSyncedFilesLookupDone());
    EXPECT_TRUE(second->WasFileSynced(GetVavoFileInfo(root + "/a", 0)));
    EXPECT_FALSE(second->WasFileSynced(GetVavoFileInfo(root + "/unknown", 0)));
    EXPECT_FALSE(second->IsSyncedFilesLookupDone());
    // The last one recorded ends the look-ups.
    EXPECT_TRUE(second->WasFileSynced(GetVavoFileInfo(root + "/b", 0)));
    EXPECT_TRUE(second->IsSyncedFilesLookupDone());
    EXPECT_FALSE(second->WasFileSynced(GetVavoFileInfo(root + "/a", 0)));
  });
  EXPECT_TRUE(log.Contains("reached last previously indexed file \"" + root +
                           "/b\", will stop query synced_files db"));
}

}  // namespace

}  // namespace zuza
