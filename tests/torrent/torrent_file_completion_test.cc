// Finishing a download: the optional verification of the downloaded file
// from disk, the close of the download file, and the hand-over of the file
// to the files controller, with each way it can be refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/torrent_controller_interface.h"
#include "file_jobs/torrent_kind.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "torrent/hashed_torrent_fixture.h"

namespace zuza {
namespace {

class CompletionTest : public HashedTorrentTest {
 protected:
  // A torrent whose every piece was marked present, its download file on
  // disk holding data.
  std::unique_ptr<TestTorrentFile> MakeDownloaded(const std::string& name, const std::string& data) {
    std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent(name);
    if (!data.empty()) WriteContents(SuffixPath(*torrent), data);
    OnCore([&] {
      torrent->SetState(State::kDownload);
      for (uint64_t piece = 0; piece < kPieces; ++piece) torrent->SetHave(piece);
    });
    return torrent;
  }

  void SetVerify(bool on) {
    OnCore([&] { folder_->settings()->SetByIndex(kTransferJobVerifyDownloadedFiles, on); });
  }

  void ExpectError(TestTorrentFile& torrent, FileEntryErrorKind kind, int32_t code) {
    OnCore([&] {
      ASSERT_NE(torrent.error, nullptr);
      EXPECT_EQ(torrent.error->kind(), kind);
      EXPECT_EQ(torrent.error->code(), code);
      EXPECT_FALSE(torrent.removed);
    });
  }
};

using CloudCompletionTest = CloudHashedTorrentTest;

class ScopedMaxUploads {
 public:
  explicit ScopedMaxUploads(int32_t limit) : saved_(g_main_settings.max_active_uploads.exchange(limit)) {}
  ~ScopedMaxUploads() { g_main_settings.max_active_uploads.store(saved_); }
  ScopedMaxUploads(const ScopedMaxUploads&) = delete;
  ScopedMaxUploads& operator=(const ScopedMaxUploads&) = delete;

 private:
  const int32_t saved_;
};

TEST_F(CompletionTest, LastPieceClosesTheFileAndHandsItOverOnce) {
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("done.bin");
  WriteContents(SuffixPath(*torrent), FileData());
  CaptureLog log;
  OnCore([&] {
    torrent->SetState(State::kDownload);
    uint32_t error = 0;
    EXPECT_TRUE(torrent->storage->GetSuffix(OpenMode::kReadWrite, &error)->IsOpen());
    for (uint64_t piece = 0; piece + 1 < kPieces; ++piece) torrent->SetHave(piece);
    torrent->HavePiece(kPieces - 1, true);
    EXPECT_EQ(torrent->state, State::kPostDownloadWork);
  });
  ASSERT_TRUE(log.WaitFor(": torrent finished "));
  SyncWithMessageThread();
  EXPECT_EQ(log.CountLines(": torrent finished "), 1u);
  // Handed over once: one post-download job puts the file in place.
  ASSERT_TRUE(log.WaitFor("Finished post-download-work for entry "));
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(log.CountLines("Finished post-download-work for entry "), 1u);
  EXPECT_EQ(log.CountLines("will verify downloaded file"), 0u);
  OnCore([&] {
    EXPECT_TRUE(torrent->removed);
    EXPECT_EQ(torrent->error, nullptr);
    EXPECT_FALSE(torrent->storage->IsAnyHandleOpen());
    ASSERT_FALSE(torrent->kill_reasons.empty());
    EXPECT_EQ(torrent->kill_reasons.back(), "torrent removed: work complete");
  });
  Drop(torrent);
}

TEST_F(CompletionTest, AFinishedDownloadTakesItsNameAndTheTorrentGoesOnceTheJobLetsGo) {
  constexpr int64_t kEntryMtime = 1600000000;
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("placed.bin");
  const std::string suffix = SuffixPath(*torrent);
  WriteContents(suffix, FileData());
  CaptureLog log;
  OnCore([&] {
    folder_->FindEntry("placed.bin")->mtime = kEntryMtime;
    torrent->SetState(State::kDownload);
    for (uint64_t piece = 0; piece + 1 < kPieces; ++piece) torrent->SetHave(piece);
    torrent->HavePiece(kPieces - 1, true);
  });
  ASSERT_TRUE(log.WaitFor("Finished post-download-work for entry "));
  WaitUntilControllerIdle(*folder_);

  const std::string placed = root_ + "/placed.bin";
  EXPECT_EQ(Contents(placed), FileData());
  struct stat st {};
  ASSERT_EQ(stat(placed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kEntryMtime);
  EXPECT_FALSE(std::filesystem::exists(suffix));
  EXPECT_EQ(log.CountLines(", result: 1"), 1u);
  OnCore([&] {
    EXPECT_EQ(torrent->post_download_error, 0);
    EXPECT_EQ(torrent->error, nullptr);
    EXPECT_EQ(torrent->GetRefCount(), 0);
    // The job's release is what asks the controller to delete the removed
    // torrent, with nothing holding it any more.
    ASSERT_FALSE(torrents_->try_deletes.empty());
    EXPECT_EQ(torrents_->try_deletes.back(), torrent.get());
    EXPECT_EQ(torrents_->refs_at_try_delete.back(), 0);
    const VavoFileEntry* entry = folder_->FindEntry("placed.bin");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->have_pieces, entry->total_pieces);
  });
  Drop(torrent);
}

// A torrent the folder loads for a file it does not hold yet marks the entry
// as being downloaded, which is no change of the entry to save; the mark
// goes once the file is whole. A file held already is not marked.
TEST_F(CompletionTest, AFetchUnderWayCarriesItsMarkUntilTheFileIsWhole) {
  // Serving the held file counts against the upload limit, which nothing
  // in this binary sets.
  const ScopedMaxUploads uploads(2000);
  std::vector<std::unique_ptr<TestTorrentFile>> loaded;
  torrents_->on_load = [&](const TorrentLoadRequest& request) {
    loaded.push_back(HashedTorrentFor(request.entry));
    return loaded.back().get();
  };
  CaptureLog log;
  OnCore([&] {
    VavoFileEntry* held = AddHashedFile("held.bin");
    VavoFileEntry* fetched = AddHashedFile("fetched.bin");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(fetched, nullptr);
    ASSERT_TRUE(held->UpdateHavePieces(static_cast<uint32_t>(kPieces), std::nullopt));
    for (VavoFileEntry* entry : {held, fetched}) {
      SCOPED_TRACE(entry->GetPath());
      entry->SetFlag(VavoFileEntry::kChanged, false);
      ASSERT_NE(folder_->LoadTorrent(entry, TorrentKind::kTorrentFile, 0), nullptr);
      EXPECT_EQ(entry->HasFlag(VavoFileEntry::kDirectTransfer), entry == fetched);
      EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kChanged));
    }
  });
  ASSERT_EQ(loaded.size(), 2u);
  TestTorrentFile& fetching = *loaded.back();
  WriteContents(SuffixPath(fetching), FileData());
  OnCore([&] {
    fetching.SetState(State::kDownload);
    for (uint64_t piece = 0; piece + 1 < kPieces; ++piece) fetching.SetHave(piece);
    EXPECT_TRUE(folder_->FindEntry("fetched.bin")->HasFlag(VavoFileEntry::kDirectTransfer)) << "still under way";
    fetching.HavePiece(kPieces - 1, true);
  });
  ASSERT_TRUE(log.WaitFor("Finished post-download-work for entry "));
  WaitUntilControllerIdle(*folder_);
  OnCore([&] {
    const VavoFileEntry* entry = folder_->FindEntry("fetched.bin");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->IsPresentLocally(true));
    EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kDirectTransfer));
  });
  for (std::unique_ptr<TestTorrentFile>& torrent : loaded) Drop(torrent);
}

TEST_F(CompletionTest, VerificationRereadsTheDownloadedFile) {
  const struct {
    const char* name;
    bool damaged;
  } cases[] = {{"good file", false}, {"damaged file", true}};
  SetVerify(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestTorrentFile> torrent = MakeDownloaded(c.name, FileData());
    if (c.damaged) {
      // The disk lost a byte of piece 2 after the piece was checked.
      std::string data = FileData();
      data[2 * kPieceLength + 10] = static_cast<char>(data[2 * kPieceLength + 10] ^ 0x5A);
      WriteContents(SuffixPath(*torrent), data);
    }
    CaptureLog log;
    OnCore([&] { torrent->ChangeState(State::kPostDownloadWork); });
    if (c.damaged) {
      ASSERT_TRUE(log.WaitFor("]: file verification failed, have 3 of 4 pieces"));
      SyncWithMessageThread();
      ExpectError(*torrent, FileEntryErrorKind::kBadFileHash, 2);
      EXPECT_EQ(Present(*torrent), (std::vector<uint64_t>{0, 1, 3}));
      OnCore([&] {
        EXPECT_EQ(torrent->state, State::kPostDownloadWork);
        // The folder keeps what is left for a later transfer.
        const VavoFileEntry* live = torrent->entry_ref.Resolve();
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(live->have_pieces, 3u);
        EXPECT_FALSE(live->HasPiece(2));
        EXPECT_TRUE(live->HasPiece(3));
      });
      EXPECT_EQ(log.CountLines(": torrent finished "), 0u);
      EXPECT_EQ(log.CountLines("successfully verified"), 0u);
    } else {
      ASSERT_TRUE(log.WaitFor(": torrent finished "));
      EXPECT_EQ(log.CountLines("]: successfully verified downloaded file"), 1u);
      OnCore([&] {
        EXPECT_EQ(torrent->error, nullptr);
        EXPECT_TRUE(torrent->removed);
        EXPECT_EQ(torrent->have_count, kPieces);
      });
    }
    EXPECT_EQ(log.CountLines("]: will verify downloaded file"), 1u);
    EXPECT_EQ(log.CountLines("]: performing full rescan for file"), 1u);
    EXPECT_EQ(log.CountLines("]: checknextpiece: valid piece "), c.damaged ? 3u : 4u);
    Drop(torrent);
  }
}

TEST_F(CompletionTest, FailedFlushIsReportedInsteadOfVerifying) {
  SetVerify(true);
  // No download file to flush.
  std::unique_ptr<TestTorrentFile> torrent = MakeDownloaded("gone.bin", "");
  CaptureLog log;
  OnCore([&] { torrent->ChangeState(State::kPostDownloadWork); });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->error != nullptr; }));
  SyncWithMessageThread();
  ExpectError(*torrent, FileEntryErrorKind::kFixSuffixFile, 2);
  OnCore([&] {
    EXPECT_FALSE(torrent->flush_failed);
    EXPECT_EQ(torrent->have_count, kPieces);
  });
  EXPECT_EQ(log.CountLines("performing full rescan"), 0u);
  EXPECT_EQ(log.CountLines(": torrent finished "), 0u);
  Drop(torrent);
}

TEST_F(CloudCompletionTest, CloudFolderIsNotVerified) {
  OnCore([&] { folder_->settings()->SetByIndex(kTransferJobVerifyDownloadedFiles, true); });
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("cloud.bin");
  WriteContents(SuffixPath(*torrent), FileData());
  CaptureLog log;
  OnCore([&] {
    torrent->SetState(State::kDownload);
    for (uint64_t piece = 0; piece < kPieces; ++piece) torrent->SetHave(piece);
    torrent->ChangeState(State::kPostDownloadWork);
  });
  ASSERT_TRUE(log.WaitFor(": torrent finished "));
  EXPECT_EQ(log.CountLines("will verify"), 0u);
  EXPECT_EQ(log.CountLines("performing full rescan"), 0u);
  Drop(torrent);
}

TEST_F(CompletionTest, EntryWithoutHashIsFinishedThroughTheFilesController) {
  const struct {
    const char* name;
    bool owner_must_hash;
  } cases[] = {{"owner must hash", true}, {"owner need not hash", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { folder_->settings()->SetByIndex(kTransferJobForceOwnerToHashFile, c.owner_must_hash); });
    std::unique_ptr<TestTorrentFile> torrent = MakeDownloaded(c.name, FileData());
    OnCore([&] {
      VavoFileEntry* live = torrent->entry_ref.Resolve();
      ASSERT_NE(live, nullptr);
      live->file_hash = EntryHash();
      ASSERT_FALSE(torrent->file_hash.empty());
    });
    CaptureLog log;
    OnCore([&] { torrent->ChangeState(State::kPostDownloadWork); });
    if (c.owner_must_hash) {
      ASSERT_TRUE(log.WaitFor("]: tried to complete file with empty hash which is required"));
      ASSERT_TRUE(WaitOnCore([&] { return torrent->error != nullptr; }));
      OnCore([&] {
        EXPECT_EQ(torrent->error->kind(), FileEntryErrorKind::kBadFileHash);
        EXPECT_EQ(torrent->error->code(), 0);
      });
      EXPECT_EQ(log.CountLines(": torrent finished "), 0u);
    } else {
      ASSERT_TRUE(log.WaitFor(": torrent finished "));
      OnCore([&] { EXPECT_EQ(torrent->error, nullptr); });
    }
    // The torrent is done with either way; the files controller decides.
    OnCore([&] { EXPECT_TRUE(torrent->removed); });
    Drop(torrent);
  }
}

TEST_F(CompletionTest, ErrorDuringTheCloseIsReportedOnce) {
  std::unique_ptr<TestTorrentFile> torrent = MakeDownloaded("locked.bin", FileData());
  CaptureLog log;
  OnCore([&] {
    torrent->ChangeState(State::kPostDownloadWork);
    // Attached while the close job is queued: its completion runs later.
    torrent->SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kFileLocked, 13));
  });
  ASSERT_TRUE(log.WaitFor("]: error occurred during DoPostDownloadWork - tf error: "));
  SyncWithMessageThread();
  EXPECT_EQ(log.CountLines("error occurred during DoPostDownloadWork"), 1u);
  EXPECT_EQ(log.CountLines(", tf has pieces: 1, tf was deleted: 0"), 1u);
  EXPECT_EQ(log.CountLines(": torrent finished "), 0u);
  EXPECT_EQ(log.CountLines("work complete"), 0u);
  OnCore([&] {
    EXPECT_FALSE(torrent->removed);
    EXPECT_EQ(torrent->state, State::kPostDownloadWork);
  });
  Drop(torrent);
}

TEST_F(CompletionTest, PieceLostWhileClosingIsNotHandedOver) {
  std::unique_ptr<TestTorrentFile> torrent = MakeDownloaded("lost.bin", FileData());
  CaptureLog log;
  OnCore([&] {
    torrent->ChangeState(State::kPostDownloadWork);
    // Dropped while the close job is queued: its completion runs later.
    torrent->ClearHave(1);
  });
  ASSERT_TRUE(WaitOnCore([&] { return !torrent->storage->IsAnyHandleOpen() && torrent->GetRefCount() == 0; }));
  SyncWithMessageThread();
  EXPECT_EQ(log.CountLines(": torrent finished "), 0u);
  EXPECT_EQ(log.CountLines("work complete"), 0u);
  OnCore([&] {
    EXPECT_FALSE(torrent->removed);
    EXPECT_EQ(torrent->have_count, kPieces - 1);
  });
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
