// A file downloaded into memory written in place by the files controller's
// job for direct transfers, on real files of an initialised folder: the old
// version and the archive, a file that appeared at the path, synchronous and
// asynchronous writes, and what a failure leaves on the entry.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "file_jobs/post_download_fixture.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "platform/clock_cache.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

class DirectPostDownloadJobTest : public PostDownloadJobTest {
 protected:
  // The entry's data held in memory by a finished direct download.
  static FakeFinishedDownload InMemory(const std::string& contents) {
    FakeFinishedDownload download("");
    download.direct_data = contents;
    return download;
  }

  void FinishDirect(VavoFileEntry* entry, FakeFinishedDownload& download) {
    Finish(entry, download, TorrentKind::kDirect);
  }

  // The tree's own mark (a copy of the entry does not carry it).
  bool MarkedForDirectDownload(const std::string& path) {
    bool marked = false;
    OnCore([&] {
      if (const VavoFileEntry* entry = folder_->FindEntry(path)) marked = entry->HasFlag(VavoFileEntry::kDirectTransfer);
    });
    return marked;
  }
};

TEST_F(DirectPostDownloadJobTest, TheDataInMemoryBecomesTheFileSynchronouslyOrThroughAsynchronousWrites) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    OnCore([&] {
      folder_->settings()->SetByIndex(kAsyncIo, async);
      if (async) folder_->GetFSProbes().asyncIoSupported.Record(true);
      ASSERT_EQ(folder_->UseAsyncIo(), async);
    });
    const std::string name = async ? "async.txt" : "sync.txt";
    const std::string contents(100 * 1024 + 7, async ? 'a' : 's');
    VavoFileEntry* entry = AddRemote(name, contents);
    OnCore([&] { entry->perm = 0755; });
    FakeFinishedDownload download = InMemory(contents);

    CaptureLog log;
    FinishDirect(entry, download);

    EXPECT_EQ(ContentsOf(Abs(name)), contents);
    EXPECT_EQ(ModificationTimeOf(Abs(name)), kPeerMtime);
    struct stat st {};
    ASSERT_EQ(stat(Abs(name).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u) << "the entry's execute bit";
    // The entry's path names it; its whole dump, once per received file,
    // was most of a big sync's log.
    EXPECT_TRUE(log.Contains("Finished post-download-work for entry \"" + name + "\", result: 1"));
    EXPECT_FALSE(log.Contains("Finished post-download-work for entry {"));
    EXPECT_EQ(download.fs_refs, 0) << "the job lets the torrent go";
    EXPECT_EQ(download.post_download_error, 0);
    EXPECT_FALSE(MarkedForDirectDownload(name));
    EXPECT_FALSE(Copy(name).HasFlag(VavoFileEntry::kDlFailed));
    EXPECT_TRUE(HeardPrefix("OnFileDownloaded " + name));
  }
}

TEST_F(DirectPostDownloadJobTest, AnOldVersionIsArchivedUpToTheVersioningLimitAndReplacedUnarchivedAboveIt) {
  ScopedMainSetting limit(g_main_settings.max_file_size_for_versioning, 1);
  constexpr size_t kLimit = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t old_size;
    bool archived;
  };
  const Case cases[] = {{"at-limit.bin", kLimit, true}, {"above-limit.bin", kLimit + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { folder_->SetArchiveEnabled(true); });
    const std::string old_contents(c.old_size, 'o');
    VavoFileEntry* entry = AddIndexed(c.name, old_contents);
    BecomeRemote(entry, "new version");
    FakeFinishedDownload download = InMemory("new version");

    CaptureLog log;
    FinishDirect(entry, download);

    EXPECT_EQ(ContentsOf(Abs(c.name)), "new version");
    const std::vector<std::string> archived = ArchivedNames(root_);
    EXPECT_EQ(std::count(archived.begin(), archived.end(), std::string(c.name)), c.archived ? 1 : 0);
    if (c.archived) {
      EXPECT_EQ(ContentsOf(root_ + "/.vavo/Archive/" + c.name), old_contents);
    }
    for (const std::string& name : archived)
      EXPECT_EQ(name.find(".!tmp"), std::string::npos) << "a version set aside is deleted: " << name;
    EXPECT_EQ(log.Contains("moving old version of file \"" + Abs(c.name) + "\" to trash"), c.archived);
    EXPECT_FALSE(log.Contains("found original file"));
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
  }
}

TEST_F(DirectPostDownloadJobTest, AFileAtThePathIsKeptWhenTheTransferIsContinuousElseArchivedAndTheWriteRetried) {
  struct Case {
    const char* name;
    bool continuous;
    // The scanner's maximum file age (0: none): the file at the path, years
    // old, is not one the folder takes in under a limit.
    int32_t max_file_age;
    bool kept;
  };
  const Case cases[] = {
      {"kept.txt", true, 0, true},
      {"archived.txt", false, 0, false},
      {"unsuitable.txt", true, 3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] {
      folder_->SetArchiveEnabled(true);
      folder_->SetFilesLimitExempt(c.continuous);
      folder_->settings()->SetByIndex(kScannerMaxFileAge, c.max_file_age);
      ASSERT_EQ(folder_->IsContinuousFileTransfer(), c.continuous);
    });
    VavoFileEntry* entry = AddRemote(c.name, "from the peer");
    // Written here after the folder last looked: the entry knows nothing
    // of it.
    WriteWhole(Abs(c.name), "made here");
    ASSERT_EQ(utimensat(AT_FDCWD, Abs(c.name).c_str(),
                        std::array<timespec, 2>{{{kPeerMtime, 0}, {kPeerMtime, 0}}}.data(), 0),
              0);
    FakeFinishedDownload download = InMemory("from the peer");

    CaptureLog log;
    FinishDirect(entry, download);

    const std::string found = "found original file while trying to fix suffix on file \"" + Abs(c.name) + "\": ";
    if (c.kept) {
      EXPECT_TRUE(log.Contains(found));
      EXPECT_FALSE(log.Contains("(unsuitable)"));
      EXPECT_EQ(ContentsOf(Abs(c.name)), "made here");
      EXPECT_TRUE(ArchivedNames(root_).empty());
      EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 0"));
      EXPECT_TRUE(MarkedForDirectDownload(c.name)) << "a later download is not direct";
    } else {
      // Looked at only when the transfer is continuous, and then found
      // unsuitable.
      EXPECT_EQ(log.Contains(found), c.continuous);
      EXPECT_EQ(LoggedTogether(log, found, "(unsuitable)"), c.continuous);
      EXPECT_EQ(ContentsOf(Abs(c.name)), "from the peer");
      EXPECT_EQ(ContentsOf(root_ + "/.vavo/Archive/" + c.name), "made here");
      EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
    }
    EXPECT_EQ(download.fs_refs, 0);
  }
}

// The empty file this device had is the version the download replaces, not
// a local change: the download takes its place.
TEST_F(DirectPostDownloadJobTest, AnEmptyFileThatIsTheReplacedVersionGivesWayToTheDownload) {
  OnCore([&] {
    folder_->SetArchiveEnabled(true);
    folder_->SetFilesLimitExempt(true);
    ASSERT_TRUE(folder_->IsContinuousFileTransfer());
  });
  const std::string empty = dir_.WriteFile("folder/was-empty.txt", "");
  VavoFileEntry* entry = nullptr;
  OnCore([&] { entry = IndexOnCore("was-empty.txt", empty, EntryType::kEmpty); });
  ASSERT_NE(entry, nullptr);
  BecomeRemote(entry, "written on the peer");
  OnCore([&] {
    ASSERT_EQ(entry->GetPVInfo().type, EntryType::kEmpty);
    entry->type = EntryType::kFile;
  });
  FakeFinishedDownload download = InMemory("written on the peer");

  CaptureLog log;
  FinishDirect(entry, download);

  EXPECT_EQ(ContentsOf(Abs("was-empty.txt")), "written on the peer");
  EXPECT_FALSE(log.Contains("found original file"));
  EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
  EXPECT_FALSE(MarkedForDirectDownload("was-empty.txt"));
}

// A controller under which the file at a path vanishes just before the
// archive moves it away, as when it is deleted between the job's checks.
class VanishingFileController : public VavoFilesController {
 public:
  using VavoFilesController::VavoFilesController;

  bool ArchiveFile(const std::string& path, const ByteVector& hash, uint64_t value,
                   bool delete_source_after_copy) override {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return VavoFilesController::ArchiveFile(path, hash, value, delete_source_after_copy);
  }
};

TEST_F(DirectPostDownloadJobTest, AFileThatVanishesBeforeTheArchiveTakesItStillLetsTheWriteBeRetried) {
  RestartFolder<VanishingFileController>(UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG()), nullptr);
  // The archive moves the file (its rename fails), or, when off, deletes it
  // (its unlink fails): both find nothing.
  for (const bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive on" : "archive off");
    OnCore([&] {
      folder_->SetArchiveEnabled(archive);
      folder_->SetFilesLimitExempt(false);
    });
    const std::string name = archive ? "moved.txt" : "deleted.txt";
    VavoFileEntry* entry = AddRemote(name, "from the peer");
    WriteWhole(Abs(name), "made here");
    FakeFinishedDownload download = InMemory("from the peer");

    CaptureLog log;
    FinishDirect(entry, download);

    EXPECT_EQ(ContentsOf(Abs(name)), "from the peer");
    EXPECT_TRUE(ArchivedNames(root_).empty());
    EXPECT_FALSE(log.Contains("unable to move untracked version of file"));
    EXPECT_FALSE(log.Contains("unable to create file"));
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
    EXPECT_FALSE(MarkedForDirectDownload(name));
    EXPECT_FALSE(Copy(name).HasFlag(VavoFileEntry::kDlFailed));
    EXPECT_EQ(download.fs_refs, 0);
  }
}

TEST_F(DirectPostDownloadJobTest, AFailedWriteKeepsTheDirectDownloadMarkAndRecordsWhatReachedTheDisk) {
  constexpr uint64_t kRoom = 1 << 20;
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    OnCore([&] {
      folder_->settings()->SetByIndex(kAsyncIo, async);
      if (async) folder_->GetFSProbes().asyncIoSupported.Record(true);
      ASSERT_EQ(folder_->UseAsyncIo(), async);
    });
    const std::string name = async ? "async.bin" : "sync.bin";
    const std::string contents(kRoom + 4096, 'd');
    VavoFileEntry* entry = AddRemote(name, contents);
    // The mark after the failure is the job's own, not one left from before.
    OnCore([&] { entry->SetDirectTransfer(false); });
    FakeFinishedDownload download = InMemory(contents);

    CaptureLog log;
    {
      // The disk fills up after the first MiB of the file.
      ScopedFileSizeLimit full(kRoom);
      FinishDirect(entry, download);
    }

    EXPECT_TRUE(log.Contains("unable to write data to file \"" + Abs(name) + "\", error: "));
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 0"));
    EXPECT_TRUE(MarkedForDirectDownload(name));
    const VavoFileEntry done = Copy(name);
    EXPECT_TRUE(done.HasFlag(VavoFileEntry::kDlFailed));
    EXPECT_TRUE(download.attached_error.has_value());
    // What the write left at the path is the entry's previous version: the
    // next download sets it aside first.
    EXPECT_EQ(done.GetPVInfo().type, EntryType::kFile);
    EXPECT_EQ(done.GetPVInfo().size, static_cast<uint64_t>(std::filesystem::file_size(Abs(name))));
    EXPECT_LE(std::filesystem::file_size(Abs(name)), kRoom);
    EXPECT_FALSE(HeardPrefix("OnFileDownloaded " + name));
    EXPECT_EQ(download.fs_refs, 0);
  }
}

TEST_F(DirectPostDownloadJobTest, AFailedFinishKeepsTheDirectDownloadMarkAndRecordsTheDisk) {
  struct Case {
    const char* name;
    std::string data;
    // A plain file on disk where the entry's parent folder is.
    bool parent_is_file;
    bool error_reported;
  };
  const Case cases[] = {
      // The tree's entry changed size while the transfer ran: its data is
      // not the entry's and nothing is created from it.
      {"other-size.txt", "shorter", false, false},
      {"blocked/file.txt", "from the peer", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.parent_is_file) {
      ASSERT_NE(AddIndexed("blocked", ""), nullptr);
      std::filesystem::remove(Abs("blocked"));
      WriteWhole(Abs("blocked"), "a file");
    }
    VavoFileEntry* entry = AddRemote(c.name, "from the peer");
    FakeFinishedDownload download = InMemory(c.data);

    CaptureLog log;
    FinishDirect(entry, download);

    EXPECT_FALSE(EntryExists(Abs(c.name)));
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 0"));
    EXPECT_EQ(log.Contains("unable to create file \"" + Abs(c.name) + "\""), c.parent_is_file);
    const VavoFileEntry done = Copy(c.name);
    EXPECT_TRUE(MarkedForDirectDownload(c.name));
    EXPECT_EQ(done.HasFlag(VavoFileEntry::kDlFailed), c.error_reported);
    EXPECT_EQ(download.attached_error.has_value(), c.error_reported);
    EXPECT_EQ(done.GetPVInfo().type, EntryType::kUnknown) << "nothing is on disk at the path";
    EXPECT_TRUE(HeardPrefix("OnFileWantsDownload " + std::string(c.name)));
    EXPECT_EQ(download.fs_refs, 0);
  }
}

// The notifications of the job's own writes need no check of the file; a
// change made to the file once it is in place is still found, by the check
// the scanner's event of it brings, at the next seconds once its delay is
// over.
TEST_F(DirectPostDownloadJobTest, AChangeToTheReceivedFileIsStillFoundByTheScannersCheck) {
  CaptureLog log;
  ScopedLogMask mask(8);
  RefreshClockCache();
  folder_scanner_ = std::make_shared<VavoFolderScanner>();
  RestartFolder(SecretKey(), [](TransferSettings& settings) {
    settings.SetByIndex(kEnableFileSystemNotifications, true);
  });
  WaitUntilOnCore([&] { return folder_->IsQueueIdle() && folder_->IsWatching(); });
  const std::string contents = "as the peer has it";
  VavoFileEntry* entry = AddRemote("received.txt", contents);
  FakeFinishedDownload download = InMemory(contents);
  FinishDirect(entry, download);
  ASSERT_EQ(ContentsOf(Abs("received.txt")), contents);

  WriteWhole(Abs("received.txt"), "changed here since");
  const std::string line = "fs event for entry \"" + Abs("received.txt") + "\"";
  // Each pass is a second of the scanner's clock.
  WaitUntilOnCore([&] {
    CachedNowSeconds.store(CachedNowSeconds.load() + 1);
    folder_scanner_->SecondsTick();
    return log.Contains(line);
  });
}

}  // namespace

}  // namespace zuza
