// The check of a torrent's file and suffix file before it starts: what can
// be resumed, what is cut or made afresh, and when the file is rejected.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "entry_errors/file_entry_error.h"
#include "identity/folder_key.h"
#include "support/capture_log.h"
#include "torrent/initial_recheck_job.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

constexpr uint64_t kRecheckMiB = 1024 * 1024;

class InitialRecheckJobTest : public TorrentIoJobTest {
 protected:
  // Runs a recheck of the torrent with the entry (the torrent's own when
  // none is given).
  InitialRecheckJob::Result Recheck(TestTorrentFile* torrent, std::optional<VavoFileEntry> entry = std::nullopt) {
    std::atomic<bool> done{false};
    InitialRecheckJob::Result result;
    auto completion = [&](InitialRecheckJob::Result r) {
      result = std::move(r);
      done = true;
    };
    TorrentJobPtr job;
    OnCore([&] {
      job.reset(new InitialRecheckJob(torrent, entry ? *entry : torrent->entry, torrent->owner_entry, folder_,
                                      completion));
      EXPECT_EQ(job->GetIoKind(), 2);
    });
    RunToCompletion(torrent, std::move(job), done);
    return result;
  }

  static void SetSize(const std::string& path, uint64_t size) {
    WriteContents(path, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
  }
};

// A suffix file against the pieces its entry holds (the highest held piece
// 4 of 10 1-MiB pieces: 5 MiB at least) and against the file's size.
TEST_F(InitialRecheckJobTest, SuffixIsResumedCutOrTreatedAsMissing) {
  const struct {
    const char* name;
    std::optional<uint64_t> suffix_size;  // none: no suffix file
    bool held;                            // pieces 0 and 4 held
    bool exists;
    uint64_t reported;
    uint64_t size_after;  // 0: no file afterwards
    const char* line;
  } cases[] = {
      {"short", 4 * kRecheckMiB, true, false, 0, 4 * kRecheckMiB, "unexpected suffix file \"%s\" size 4194304, expected 5242880"},
      {"enough", 5 * kRecheckMiB, true, true, 5 * kRecheckMiB, 5 * kRecheckMiB, "suffix \"%s\" exists on disk, won't perform recheck"},
      {"long", 10 * kRecheckMiB + 1, false, true, 10 * kRecheckMiB, 10 * kRecheckMiB,
       "unexpected suffix file \"%s\" (\"%p\") size 10485761, expected <= 10485760 (too large), will truncate"},
      {"fresh", std::nullopt, false, false, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(c.name, 10 * kRecheckMiB, kRecheckMiB);
    const std::string suffix = torrent->storage->GetPath(FileStorageFileType::kSuffix);
    if (c.suffix_size) SetSize(suffix, *c.suffix_size);
    std::optional<VavoFileEntry> entry;
    OnCore([&] {
      entry = torrent->entry;
      if (c.held) {
        const std::vector<uint8_t> bits = {0x11, 0, 0, 0};
        EXPECT_TRUE(entry->UpdateHavePieces(2, std::span<const uint8_t>(bits)));
      }
    });
    CaptureLog log;
    const InitialRecheckJob::Result result = Recheck(torrent.get(), entry);
    EXPECT_EQ(result.suffix_exists, c.exists) << c.name;
    EXPECT_EQ(result.suffix_size, c.reported) << c.name;
    EXPECT_EQ(result.error, 0u) << c.name;
    EXPECT_FALSE(result.rejected) << c.name;
    EXPECT_FALSE(result.original_exists) << c.name;
    // A fresh download starts from an empty suffix file.
    EXPECT_EQ(Exists(suffix), true) << c.name;
    if (c.size_after != 0) {
      struct stat st {};
      ASSERT_EQ(stat(suffix.c_str(), &st), 0);
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size_after) << c.name;
    } else {
      EXPECT_EQ(Contents(suffix), "") << c.name;
    }
    if (c.line) {
      std::string line = c.line;
      line.replace(line.find("%s"), 2, suffix);
      if (const size_t disk = line.find("%p"); disk != std::string::npos) line.replace(disk, 2, root_ + "/" + c.name);
      EXPECT_TRUE(log.Contains(line)) << line;
    }
    EXPECT_FALSE(torrent->storage->IsAnyHandleOpen()) << c.name;
    Drop(torrent);
  }
}

// A file that is not the version its entry describes is rejected, unless
// the folder overwrites local changes and its key cannot send them.
TEST_F(InitialRecheckJobTest, ModifiedFileIsRejectedUnlessChangesAreOverwritten) {
  ASSERT_FALSE(key_->CanWrite());
  for (const bool overwrite : {false, true}) {
    OnCore([&] { folder_->settings()->SetByIndex(kOverwriteChanges, overwrite); });
    const std::string name = overwrite ? "o.bin" : "m.bin";
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(name, 5000, 4096);
    WriteContents(root_ + "/" + name, "not the entry's content");
    CaptureLog log;
    const InitialRecheckJob::Result result = Recheck(torrent.get());
    EXPECT_TRUE(result.original_exists);
    if (overwrite) {
      EXPECT_FALSE(result.rejected);
      EXPECT_EQ(result.error, 0u);
      EXPECT_FALSE(result.error_object);
    } else {
      EXPECT_TRUE(result.rejected);
      EXPECT_TRUE(result.modified);
      EXPECT_EQ(result.error, 1u);
      EXPECT_TRUE(result.error_object && result.error_object->kind() == FileEntryErrorKind::kFileChanged);
      if (result.error_object) {
        EXPECT_EQ(FileEntryErrorName(result.error_object->kind()), "ERROR_FILE_CHANGED");
      }
      EXPECT_TRUE(log.Contains("file \"" + root_ + "/" + name + "\" is modified on disk ("));
      // The suffix is left alone until the file is settled.
      EXPECT_FALSE(Exists(torrent->storage->GetPath(FileStorageFileType::kSuffix)));
    }
    Drop(torrent);
  }
}

TEST_F(InitialRecheckJobTest, StreamWithoutItsOwnerFileIsRejected) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 5000, 4096);
  std::optional<VavoFileEntry> stream;
  OnCore([&] {
    const std::vector<uint8_t> hash(20, 0xCD);
    stream = VavoFileEntry::ConstructForPathWithContent(*folder_->GetFolderKey(), PathVector("gone.bin/s"),
                                                        folder_->GetRootPath(), hash, 1, 100, EntryType::kStream);
  });
  CaptureLog log;
  const InitialRecheckJob::Result result = Recheck(torrent.get(), stream);
  EXPECT_TRUE(result.rejected);
  EXPECT_FALSE(result.original_exists);
  ASSERT_TRUE(result.error_object);
  EXPECT_EQ(result.error_object->kind(), FileEntryErrorKind::kParentRemoved);
  EXPECT_EQ(result.error, static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(log.Contains("owner does not exists on disk, stream check has failed"));
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
