// The files controller's answer to a torrent that tried to load an entry's
// metadata, on a real folder with its SQLite database: which answers let the
// torrent go on, and the repair each failure starts (the file hashed again,
// or the broken row dropped so that peers send the metadata again).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

constexpr char kBrokenRescan[] = "looks like meta is broken, will rescan file";
constexpr char kBrokenRedownload[] = "looks like meta is broken, will be redownloaded";
constexpr char kWithoutMetadata[] = "LoadTorrent: wrong number of pieces";

std::string VerdictContent() {
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) & 0xff);
  return bytes;
}

class EntryMetadataVerdictTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("root");
  }

  void MakeFolder(bool lazy) {
    folder_ = NewController([lazy](TransferSettings& settings) { settings.SetByIndex(kLazyIndexing, lazy); });
    InitNewFolder(*folder_, root_);
    OnCore([&] { folder_->SetListener(&listener_); });
  }

  // a.bin written and indexed by the controller: present here, with its
  // file hash; its metadata then dropped from the database.
  ByteVector IndexPresentFile() {
    const std::string path = dir_.WriteFile("root/a.bin", VerdictContent());
    IndexItem(*folder_, path, EntryType::kFile);
    const VavoFileEntry indexed = TreeEntryCopy(*folder_, "a.bin");
    EXPECT_FALSE(indexed.file_hash.IsEmpty());
    const ByteVector hash = indexed.file_hash.ToBytes();
    OnCore([&] { folder_->GetDatabase()->DeleteMeta(hash); });
    return hash;
  }

  // b.bin of another device, of which nothing is held here.
  VavoFileEntry* AddRemoteFile(const ByteVector& hash) {
    VavoFileEntry entry =
        VavoFileEntry::ConstructForPathWithContent(*folder_->GetFolderKey(), PathVector("b.bin"),
                                                   folder_->GetRootPath(), hash, 3, 3000, EntryType::kFile);
    entry.state = EntryState::kCreated;
    entry.owner = PeerOf(7);
    return folder_->GetTree().AddEntry(entry);
  }

  bool Verdict(const std::string& relative, bool has_metadata, bool applied, bool* queued_work) {
    bool answer = false;
    OnCore([&] {
      VavoFileEntry* entry = folder_->FindEntry(relative);
      ASSERT_NE(entry, nullptr);
      answer = folder_->OnEntryMetadataLoaded(entry, has_metadata, applied);
      *queued_work = !folder_->IsQueueIdle();
    });
    WaitUntilControllerIdle(*folder_);
    return answer;
  }

  PendingMetaLookup Pending(const ByteVector& hash) {
    PendingMetaLookup found;
    OnCore([&] { found = folder_->GetDatabase()->GetPendingMeta(hash); });
    return found;
  }

  ByteVector Stored(const ByteVector& hash) {
    ByteVector stored;
    OnCore([&] { stored = folder_->GetDatabase()->LoadMeta(hash); });
    return stored;
  }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener listener_;
};

TEST_F(EntryMetadataVerdictTest, NoEntryStopsTheTorrent) {
  MakeFolder(false);
  bool answer = true;
  OnCore([&] { answer = folder_->OnEntryMetadataLoaded(nullptr, true, true); });
  EXPECT_FALSE(answer);
}

// Metadata taken, or none needed yet: the torrent goes on and nothing is
// queued.
TEST_F(EntryMetadataVerdictTest, AnswersThatNeedNoRepair) {
  MakeFolder(true);
  IndexPresentFile();
  const std::string digest(20, '\x21');
  OnCore([&] {
    ASSERT_NE(AddRemoteFile(ByteVector(digest.data(), digest.size())), nullptr);
    VavoFileEntry unhashed = VavoFileEntry::ConstructForPath(*folder_->GetFolderKey(), PathVector("c.bin"),
                                                             folder_->GetRootPath(), EntryType::kFile);
    unhashed.state = EntryState::kCreated;
    unhashed.size = 5000;
    unhashed.total_pieces = 5;
    VavoFileEntry* added = folder_->GetTree().AddEntry(unhashed);
    ASSERT_NE(added, nullptr);
    added->UpdateHavePieces(5, std::nullopt);
    ASSERT_TRUE(added->IsPresentLocally(true));
  });
  struct Case {
    const char* what;
    const char* path;
    bool has_metadata;
    bool applied;
  };
  const Case cases[] = {
      {"present, metadata taken", "a.bin", true, true},
      {"remote, metadata taken", "b.bin", true, true},
      {"remote, no metadata yet", "b.bin", false, false},
      {"present without hash while indexing lazily", "c.bin", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    bool queued = true;
    EXPECT_TRUE(Verdict(c.path, c.has_metadata, c.applied, &queued));
    EXPECT_FALSE(queued);
    EXPECT_FALSE(log.Contains("LoadTorrent:"));
  }
}

// Metadata of a file held here that the torrent could not take, or none at
// all: the file is hashed again, which stores its metadata anew; the
// torrent stops.
TEST_F(EntryMetadataVerdictTest, PresentFileIsHashedAgain) {
  MakeFolder(false);
  const ByteVector hash = IndexPresentFile();
  struct Case {
    const char* what;
    bool has_metadata;
    const char* line;
  };
  const Case cases[] = {
      {"broken metadata", true, kBrokenRescan},
      {"no metadata", false, kWithoutMetadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnCore([&] { folder_->GetDatabase()->DeleteMeta(hash); });
    ASSERT_TRUE(Pending(hash).missing);
    CaptureLog log;
    bool queued = false;
    EXPECT_FALSE(Verdict("a.bin", c.has_metadata, false, &queued));
    EXPECT_TRUE(queued);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_FALSE(Pending(hash).missing);
  }
}

// A file held here without a hash while the folder indexes eagerly: it is
// hashed instead of going on without metadata.
TEST_F(EntryMetadataVerdictTest, PresentUnhashedFileIsHashedWhenNotLazy) {
  MakeFolder(false);
  const std::string path = dir_.WriteFile("root/d.bin", VerdictContent());
  OnCore([&] {
    VavoFileEntry unhashed = VavoFileEntry::ConstructForPath(*folder_->GetFolderKey(), PathVector("d.bin"),
                                                             folder_->GetRootPath(), EntryType::kFile);
    unhashed.state = EntryState::kCreated;
    unhashed.size = 70000;
    unhashed.total_pieces = 1;
    VavoFileEntry* added = folder_->GetTree().AddEntry(unhashed);
    ASSERT_NE(added, nullptr);
    added->UpdateHavePieces(1, std::nullopt);
  });
  CaptureLog log;
  bool queued = false;
  EXPECT_FALSE(Verdict("d.bin", false, false, &queued));
  EXPECT_TRUE(queued);
  EXPECT_TRUE(log.Contains("LoadTorrent: wrong number of pieces 1 for file "));
}

// Broken metadata of a file that is not held here: its row is dropped from
// the database (queue and table) so that it is fetched again, and the
// torrent goes on.
TEST_F(EntryMetadataVerdictTest, RemoteFileDropsTheBrokenRow) {
  MakeFolder(false);
  const std::string digest(20, '\x42');
  const ByteVector hash(digest.data(), digest.size());
  const std::string junk = "not metadata at all";
  OnCore([&] {
    ASSERT_NE(AddRemoteFile(hash), nullptr);
    ASSERT_TRUE(folder_->GetDatabase()->AddMeta(hash, ByteVector(junk.data(), junk.size())));
    folder_->SaveFiles(true, false);
  });
  ASSERT_TRUE(Pending(hash).missing);
  ASSERT_EQ(Stored(hash), ByteVector(junk.data(), junk.size()));

  CaptureLog log;
  bool queued = false;
  EXPECT_TRUE(Verdict("b.bin", true, false, &queued));
  EXPECT_TRUE(queued);
  EXPECT_TRUE(log.Contains(kBrokenRedownload));
  EXPECT_TRUE(Stored(hash).empty());
  EXPECT_TRUE(Pending(hash).missing);
}

}  // namespace
}  // namespace zuza
