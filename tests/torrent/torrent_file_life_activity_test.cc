// A torrent file's life cycle on a real folder: when it turns inactive, when
// it may be unloaded, its first error, whether it wants more peers, and what
// a state change starts.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entry_errors/file_entry_error.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

constexpr char kTimeoutLine[] = "]: unloading torrent by timeout";

size_t LifeLinesWith(const CaptureLog& log, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
  return count;
}

TEST_F(TorrentFileTest, IdleTorrentTimesOutAndUnloads) {
  const struct {
    const char* name;
    std::optional<int32_t> timeout;  // the folder setting; none: its default
    uint64_t idle_seconds;
    State state;
    // A disk job holds the torrent meanwhile.
    bool referenced;
    bool active;
    const char* error;  // the error's kind name after a tick
  } cases[] = {
      {"300 s idle", std::nullopt, 300, State::kDownload, false, true, ""},
      {"301 s idle", std::nullopt, 301, State::kDownload, false, false, "ERROR_INACTIVE_TIMEOUT"},
      {"301 s idle in the recheck", std::nullopt, 301, State::kRecheck, false, false,
       "ERROR_INACTIVE_TIMEOUT"},
      {"301 s idle with a disk job", std::nullopt, 301, State::kDownload, true, false,
       "ERROR_INACTIVE_TIMEOUT"},
      // A seed gets no error but is unloaded all the same.
      {"301 s idle seed", std::nullopt, 301, State::kSeed, false, false, ""},
      {"folder timeout 60, 60 s idle", 60, 60, State::kDownload, false, true, ""},
      {"folder timeout 60, 61 s idle", 60, 61, State::kDownload, false, false, "ERROR_INACTIVE_TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    RefreshClockCache();
    ScopedLogMask mask(0xFFFFFFFF);
    if (c.timeout) settings_->SetByIndex(kTorrentInactiveTimeout, *c.timeout);
    auto torrent = MakeTorrent(AddFile(c.name, 4096, 4), c.state);
    if (c.referenced) torrent->AddRef();

    clock.AdvanceSeconds(c.idle_seconds);
    RefreshClockCache();
    CaptureLog log;
    EXPECT_EQ(torrent->IsActive(), c.active);
    torrent->Tick();
    DropQueuedNotices();
    EXPECT_EQ(torrent->GetErrorName(), c.error);
    // An error drops the peers, once.
    EXPECT_EQ(torrent->kill_reasons, std::vector<std::string>(*c.error ? 1 : 0, ""));
    EXPECT_EQ(torrent->ShouldUnload(), !c.active);
    EXPECT_EQ(LifeLinesWith(log, kTimeoutLine), c.active ? 0u : 1u);

    if (c.referenced) torrent->Release();
    settings_->SetByIndex(kTorrentInactiveTimeout, int32_t{300});
  }
}

TEST_F(TorrentFileTest, ActiveTorrentUnloadsOnlyWhenIdleAndUnheld) {
  const struct {
    const char* name;
    bool unload_when_idle;
    int32_t refs;
    bool storage;
    bool expected;
  } cases[] = {
      {"not marked", false, 0, true, false},
      {"marked", true, 0, true, true},
      {"marked, held by a job", true, 1, true, false},
      {"marked, without storage", true, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeTorrent(AddFile(c.name, 4096, 4), State::kDownload);
    torrent->unload_when_idle = c.unload_when_idle;
    for (int32_t i = 0; i < c.refs; ++i) torrent->AddRef();
    if (!c.storage) torrent->storage.reset();
    EXPECT_TRUE(torrent->IsActive());
    EXPECT_EQ(torrent->ShouldUnload(), c.expected);
    for (int32_t i = 0; i < c.refs; ++i) torrent->Release();
  }
}

TEST_F(TorrentFileTest, FirstErrorDropsPeersAndMakesTorrentUnloadable) {
  auto torrent = MakeTorrent(AddFile("f", 4096, 4), State::kDownload);
  torrent->SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kWriteToDisk, 28));
  DropQueuedNotices();
  EXPECT_EQ(torrent->GetErrorName(), "ERROR_WRITE_TO_DISK");
  EXPECT_EQ(torrent->kill_reasons, std::vector<std::string>{""});
  EXPECT_TRUE(torrent->unload_when_idle);
  EXPECT_TRUE(torrent->ShouldUnload());

  // A later error is dropped without touching the peers again.
  torrent->SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kBadPieceHash, 0));
  EXPECT_EQ(torrent->GetErrorName(), "ERROR_WRITE_TO_DISK");
  EXPECT_EQ(torrent->GetErrorCode(), 28);
  EXPECT_EQ(torrent->kill_reasons.size(), 1u);
  DropQueuedNotices();
}

TEST_F(TorrentFileTest, WantsConnectionsUntilDownloadEndsWithoutError) {
  const struct {
    const char* name;
    State state;
    uint32_t pieces;
    bool error;
    bool removed;
    bool expected;
  } cases[] = {
      // No unchoked peer yet: small and large files alike want one.
      {"download, 7 pieces", State::kDownload, 7, false, false, true},
      {"download, 8 pieces", State::kDownload, 8, false, false, true},
      {"metadata from peers", State::kRecMetadata, 7, false, false, true},
      {"recheck", State::kRecheck, 7, false, false, true},
      {"verify", State::kVerifyData, 8, false, false, false},
      {"post-download work", State::kPostDownloadWork, 8, false, false, false},
      {"seed", State::kSeed, 8, false, false, false},
      {"download with an error", State::kDownload, 8, true, false, false},
      {"download, removed", State::kDownload, 8, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeTorrent(AddFile(c.name, c.pieces * 1024, c.pieces), c.state);
    if (c.error) {
      torrent->SetFileEntryErrorInternal(
          std::make_shared<FileEntryError>(FileEntryErrorKind::kWriteToDisk, 5));
    }
    torrent->removed = c.removed;
    EXPECT_EQ(torrent->CountUnchokedConnections(), 0u);
    EXPECT_EQ(torrent->WantsConnections(), c.expected);
    DropQueuedNotices();
  }
}

TEST_F(TorrentFileTest, ChangeStateSetsStateAndStartsItsWork) {
  const struct {
    const char* name;
    State from;
    State to;
    bool removed;
    State expected;
    uint64_t have_after;  // of 2 pieces present before
    const char* line;     // a log line the change writes; null: none at all
  } cases[] = {
      {"to download", State::kRecMetadata, State::kDownload, false, State::kDownload, 2,
       "change state from \"REC_METADATA\" to \"DOWNLOAD\""},
      // Without a download file or an original file the recheck reads
      // nothing and goes on to fetch every piece.
      {"to recheck resets the pieces", State::kDownload, State::kRecheck, false, State::kDownload, 0,
       "change state from \"DOWNLOAD\" to \"RECHECK\""},
      {"to post-download work", State::kDownload, State::kPostDownloadWork, false, State::kPostDownloadWork,
       2, "]: performing postdownloadwork right after start - have all pieces"},
      // Without a global storage there is no copy to look for.
      {"to local lookup", State::kLoaded, State::kLookupLocalCopy, false, State::kDownload, 2,
       "change state from \"LOADED\" to \"LOOKUP_LOCAL_COPY\""},
      {"removed: nothing", State::kDownload, State::kRecheck, true, State::kDownload, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(0xFFFFFFFF);
    auto torrent = MakeTorrent(AddFile(c.name, 4096, 4), c.from);
    torrent->SetHave(0);
    torrent->SetHave(1);
    torrent->removed = c.removed;
    CaptureLog log;
    torrent->ChangeState(c.to);
    EXPECT_EQ(torrent->state, c.expected);
    EXPECT_EQ(torrent->have_count, c.have_after);
    if (c.line) {
      EXPECT_EQ(LifeLinesWith(log, c.line), 1u);
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

}  // namespace
}  // namespace zuza
