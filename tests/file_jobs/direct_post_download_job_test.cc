// A file downloaded into memory written in place by the files controller's
// job for direct transfers, on real files of an initialised folder: the old
// version and the archive, a file that appeared at the path, synchronous and
// asynchronous writes, and what a failure leaves on the entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_jobs/post_download_fixture.h"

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
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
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
    bool kept;
  };
  const Case cases[] = {{"kept.txt", true, true}, {"archived.txt", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] {
      folder_->SetArchiveEnabled(true);
      folder_->SetFilesLimitExempt(c.continuous);
      ASSERT_EQ(folder_->IsContinuousFileTransfer(), c.continuous);
    });
    VavoFileEntry* entry = AddRemote(c.name, "from the peer");
    // Written here after the folder last looked: the entry knows nothing
    // of it.
    WriteWhole(Abs(c.name), "made here");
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
      EXPECT_FALSE(log.Contains(found));
      EXPECT_EQ(ContentsOf(Abs(c.name)), "from the peer");
      EXPECT_EQ(ContentsOf(root_ + "/.vavo/Archive/" + c.name), "made here");
      EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
    }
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

}  // namespace

}  // namespace zuza
