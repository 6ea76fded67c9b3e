// A torrent's state changes and their log line.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/core_lock.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/test_torrent.h"

namespace zuza {
namespace {

size_t CountContaining(const CaptureLog& log, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
  return count;
}

TEST(BaseTorrentStateTest, SameStateTwiceLogsOnce) {
  // A torrent is the core thread's; the test body stands in for it.
  CoreLock core_lock;
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  TestTorrent torrent(nullptr);
  torrent.SetState(BaseTorrentFile::State::kDownload);
  torrent.SetState(BaseTorrentFile::State::kDownload);
  EXPECT_EQ(CountContaining(log, "change state from \"INVALID\" to \"DOWNLOAD\""), 1u);
  torrent.SetState(BaseTorrentFile::State::kSeed);
  EXPECT_EQ(CountContaining(log, "change state from \"DOWNLOAD\" to \"SEED\""), 1u);
}

TEST(BaseTorrentStateTest, NamesAndInvalidValues) {
  using State = BaseTorrentFile::State;
  const struct {
    State state;
    const char* name;
  } cases[] = {
      {State::kNone, "INVALID"},
      {State::kLoad, "LOAD"},
      {State::kLoaded, "LOADED"},
      {State::kRecMetadata, "REC_METADATA"},
      {State::kLookupLocalCopy, "LOOKUP_LOCAL_COPY"},
      {State::kRecheck, "RECHECK"},
      {State::kDownload, "DOWNLOAD"},
      {State::kVerifyData, "STATE_VERIFY_DATA"},
      {State::kPostDownloadWork, "POST_DOWNLOAD_WORK"},
      {State::kSeed, "SEED"},
      {static_cast<State>(10), "INVALID"},
  };
  for (const auto& c : cases) EXPECT_STREQ(BaseTorrentFile::StateName(c.state), c.name);
}

// The metadata limit is the torrent's record's, read at each call: a change
// applies at once and the process's record is never read.
TEST(BaseTorrentStateTest, TheMetadataLimitIsReadLiveFromTheTorrentsOwnRecord) {
  MainSettings own;
  const TestTorrent torrent(nullptr, SettingsView(own));
  const struct {
    int32_t limit_mib;
    uint64_t bytes;
  } cases[] = {{3, 3u << 20}, {0, 0}, {-5, 0}, {2048, uint64_t{2048} << 20}};
  for (const auto& c : cases) {
    own.max_torrent_metadata_size.store(c.limit_mib);
    EXPECT_EQ(torrent.MaxMetadataSize(), c.bytes) << c.limit_mib;
  }
}

}  // namespace
}  // namespace zuza
