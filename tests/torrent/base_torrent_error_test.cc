// A torrent's attached error and its end: the first error stays and reaches
// the folder's owner once, an idle torrent gets a time-out error, and a
// destroyed torrent's unload notice carries the error the owner and the
// entry's error flags are given.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <cstdio>
#include <string>

#include "core/core_lock.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/timeout_torrent_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/test_torrent.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

std::shared_ptr<BaseFileEntryError> ErrorOf(FileEntryErrorKind kind, int32_t code) {
  return std::make_shared<FileEntryError>(kind, code);
}

class BaseTorrentErrorTest : public BaseTorrentTest {};

TEST_F(BaseTorrentErrorTest, FirstErrorStaysAndReachesTheOwnerOnce) {
  std::unique_ptr<TestTorrent> torrent;
  const auto first = ErrorOf(FileEntryErrorKind::kWriteToDisk, 28);
  const auto second = ErrorOf(FileEntryErrorKind::kBadFileHash, 0);
  OnCore([&] {
    torrent = MakeTorrent(AddTreeFile("a.bin"));
    torrent->SetFileEntryErrorInternal(first);
    // The notice holds the torrent until it has run.
    EXPECT_EQ(torrent->GetRefCount(), 1);
    torrent->SetFileEntryErrorInternal(second);
    EXPECT_EQ(torrent->GetRefCount(), 1);
    EXPECT_EQ(torrent->error, first);
    EXPECT_EQ(torrent->GetErrorCode(), 28);
    EXPECT_EQ(torrent->GetErrorName(), "ERROR_WRITE_TO_DISK");
  });
  SyncWithMessageThread();
  OnCore([&] {
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_EQ(owner_.errors[0].torrent, torrent.get());
    EXPECT_EQ(owner_.errors[0].error, first);
    EXPECT_EQ(torrent->GetRefCount(), 0);
  });
  DestroyOnCore(torrent);
}

TEST_F(BaseTorrentErrorTest, NoErrorGivesEmptyNameAndCodeZero) {
  OnCore([&] {
    std::unique_ptr<TestTorrent> torrent = MakeTorrent(AddTreeFile("a.bin"));
    EXPECT_EQ(torrent->GetErrorCode(), 0);
    EXPECT_EQ(torrent->GetErrorName(), "");
  });
}

TEST_F(BaseTorrentErrorTest, InactivityTimeoutOnlyForIdleWorkingTorrentsWithoutError) {
  const struct {
    const char* name;
    bool has_timeout;
    bool active;
    State state;
    bool earlier_error;
    const char* expected;  // the error's kind name afterwards
  } cases[] = {
      {"kind without timeout", false, false, State::kDownload, false, ""},
      {"active", true, true, State::kDownload, false, ""},
      {"idle download", true, false, State::kDownload, false, "ERROR_INACTIVE_TIMEOUT"},
      {"idle recheck", true, false, State::kRecheck, false, "ERROR_INACTIVE_TIMEOUT"},
      {"idle seed", true, false, State::kSeed, false, ""},
      {"idle initial state", true, false, State::kNone, false, ""},
      {"idle with an error", true, false, State::kDownload, true, "ERROR_WRITE_TO_DISK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestTorrent> torrent;
    OnCore([&] {
      torrent = MakeTorrent(AddTreeFile(std::string("t-") + std::to_string(&c - cases)));
      torrent->has_timeout = c.has_timeout;
      torrent->active = c.active;
      torrent->state = c.state;
      if (c.earlier_error) torrent->SetFileEntryErrorInternal(ErrorOf(FileEntryErrorKind::kWriteToDisk, 5));
      torrent->CheckInactivityTimeout();
      EXPECT_EQ(torrent->GetErrorName(), c.expected);
    });
    SyncWithMessageThread();
    OnCore([&] {
      if (*c.expected != '\0') {
        ASSERT_FALSE(owner_.errors.empty());
        EXPECT_EQ(owner_.errors.back().error, torrent->error);
      }
      if (std::string(c.expected) == "ERROR_INACTIVE_TIMEOUT") {
        // The time-out names the torrent's entry.
        auto* timeout = dynamic_cast<TimeoutTorrentError*>(torrent->error.get());
        ASSERT_NE(timeout, nullptr);
        EXPECT_EQ(timeout->files().count(torrent->entry_ref), 1u);
      }
    });
    DestroyOnCore(torrent);
  }
}

// The error the unload notice carries, and the entry's error flags after it.
TEST_F(BaseTorrentErrorTest, UnloadNoticeCarriesTheFinalError) {
  const struct {
    const char* name;
    std::shared_ptr<BaseFileEntryError> error;
    int32_t last_error_code;
    uint8_t flags_before;
    FileEntryErrorKind kind;
    int32_t code;
    uint8_t flags_after;
  } cases[] = {
      {"no error", nullptr, 0, kFsErrorLocked | kFsErrorAccessDenied, FileEntryErrorKind::kNoError, 0, 0},
      {"permission denied", ErrorOf(FileEntryErrorKind::kWriteToDisk, 13), 0, 0, FileEntryErrorKind::kFileLocked,
       13, kFsErrorAccessDenied},
      {"locked file", ErrorOf(FileEntryErrorKind::kWriteToDisk, 300), 0, 0, FileEntryErrorKind::kFileLocked, 300,
       kFsErrorLocked},
      {"recorded code only", nullptr, 13, 0, FileEntryErrorKind::kFileLocked, 13, kFsErrorAccessDenied},
      {"error without code, recorded code", ErrorOf(FileEntryErrorKind::kBadFileHash, 0), 300, 0,
       FileEntryErrorKind::kFileLocked, 300, kFsErrorLocked},
      {"other code kept", ErrorOf(FileEntryErrorKind::kWriteToDisk, 28), 0, kFsErrorLocked,
       FileEntryErrorKind::kWriteToDisk, 28, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("u-") + std::to_string(&c - cases);
    std::unique_ptr<TestTorrent> torrent;
    OnCore([&] {
      owner_.unloads.clear();
      VavoFileEntry* tree_entry = AddTreeFile(path);
      if (c.flags_before) folder_->SetEntryErrorFlags(tree_entry, c.flags_before);
      torrent = MakeTorrent(tree_entry);
      torrent->error = c.error;
      torrent->last_error_code = c.last_error_code;
    });
    DestroyOnCore(torrent);
    OnCore([&] {
      ASSERT_EQ(owner_.unloads.size(), 1u);
      VavoFileEntry* tree_entry = folder_->FindEntry(path);
      EXPECT_EQ(owner_.unloads[0].entry, tree_entry);
      ASSERT_NE(owner_.unloads[0].error, nullptr);
      EXPECT_EQ(owner_.unloads[0].error->kind(), c.kind);
      EXPECT_EQ(owner_.unloads[0].error->code(), c.code);
      EXPECT_EQ(tree_entry->fs_error_type, c.flags_after);
    });
  }
}

TEST_F(BaseTorrentErrorTest, UnloadNoticeOfAnEntryGoneFromTheTreeHasNoEntry) {
  std::unique_ptr<TestTorrent> torrent;
  OnCore([&] {
    torrent = MakeTorrent(AddTreeFile("gone.bin"));
    torrent->entry_ref = VavoFileEntryRef();
  });
  DestroyOnCore(torrent);
  OnCore([&] {
    ASSERT_EQ(owner_.unloads.size(), 1u);
    EXPECT_EQ(owner_.unloads[0].entry, nullptr);
    EXPECT_EQ(owner_.unloads[0].error->kind(), FileEntryErrorKind::kNoError);
  });
}

// A notice the core thread refuses still gives the torrent's reference
// back, so the torrent can be deleted.
class BaseTorrentStoppedThreadTest : public MessageThreadTest {};

TEST_F(BaseTorrentStoppedThreadTest, RefusedErrorNoticeReleasesItsReference) {
  StopThread();
  // The core thread has stopped; the test body stands in for it.
  CoreLock core_lock;
  TestTorrent torrent(nullptr);
  torrent.SetFileEntryErrorInternal(ErrorOf(FileEntryErrorKind::kWriteToDisk, 5));
  EXPECT_EQ(torrent.GetRefCount(), 0);
  EXPECT_EQ(torrent.GetErrorCode(), 5);
}

TEST(BaseTorrentDeleteTest, CheckCanDeleteLogsOnlyForRemovedTorrents) {
  // A torrent is the core thread's; the test body stands in for it.
  CoreLock core_lock;
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  TestTorrent torrent(nullptr);
  torrent.AddRef();
  torrent.AddRef();
  EXPECT_FALSE(torrent.CheckCanDelete());
  EXPECT_FALSE(log.Contains("check can delete"));
  torrent.Remove("unloadable");
  EXPECT_FALSE(torrent.CheckCanDelete());
  EXPECT_TRUE(log.Contains("check can delete: fs_refs = 2"));
  torrent.Release();
  torrent.Release();
  EXPECT_TRUE(torrent.CheckCanDelete());
  EXPECT_TRUE(log.Contains("check can delete: fs_refs = 0"));
}

TEST(BaseTorrentDiskSpaceTest, RequiredSpaceCountsThePreviousVersionUntilSeeding) {
  // A torrent is the core thread's; the test body stands in for it.
  CoreLock core_lock;
  TestTorrent torrent(nullptr);
  torrent.entry.size = 1000;
  EXPECT_EQ(torrent.GetRequiredDiskSpace(), 1000u);
  torrent.entry.SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, 500, 1700000000));
  EXPECT_EQ(torrent.GetRequiredDiskSpace(), 1500u);
  torrent.state = State::kSeed;
  EXPECT_EQ(torrent.GetRequiredDiskSpace(), 0u);
}

TEST(BaseTorrentLoadTest, LoadTextHasThreeWholePercentages) {
  // A torrent is the core thread's; the test body stands in for it.
  CoreLock core_lock;
  TestTorrent torrent(nullptr);
  const std::string text = torrent.GetLoadText();
  int disk = -1;
  int core = -1;
  int network = -1;
  int length = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "disk:%d%% mt:%d%% net: %d%%%n", &disk, &core, &network, &length), 3) << text;
  EXPECT_EQ(static_cast<size_t>(length), text.size()) << text;
  // Without a files controller there is no drive to ask.
  EXPECT_EQ(disk, 0);
  EXPECT_GE(core, 0);
  EXPECT_LE(core, 100);
  EXPECT_GE(network, 0);
  EXPECT_LE(network, 100);
}

}  // namespace
}  // namespace zuza
