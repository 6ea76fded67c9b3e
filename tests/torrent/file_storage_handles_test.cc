// The storage's two handles on a real folder: opening on demand, the lock
// taken on the original, sizing and uploads of the suffix, and closing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "files/opp_lock.h"
#include "files/vavo_handle.h"
#include "fs_probes/test_cloud_storage.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "support/byte_sizes.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

void WriteBytes(const std::string& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, 'x');
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Locks refused with the given error while it lives; records each listener
// that asked, in order.
class ScopedOppLocks {
 public:
  explicit ScopedOppLocks(uint32_t error) {
    SetOppLockFactory([this, error](const std::string& path, OppLockListener* listener) {
      listeners.push_back(listener);
      return std::make_shared<OppLock>(path, error);
    });
  }
  ~ScopedOppLocks() { SetOppLockFactory(nullptr); }
  ScopedOppLocks(const ScopedOppLocks&) = delete;
  ScopedOppLocks& operator=(const ScopedOppLocks&) = delete;

  std::vector<OppLockListener*> listeners;
};

class FileStorageHandlesTest : public TorrentFileTest {
 protected:
  // The folder is not initialised: its state folder, where suffix files
  // live, is made here.
  FileStorageHandlesTest() { mkdir(PathOf(".vavo").c_str(), 0755); }

  std::string PathOf(const std::string& name) const { return dir_.path() + "/" + name; }

  ScopedLogMask mask_{0xFFFFFFFF};
};

TEST_F(FileStorageHandlesTest, LayoutOfTheTorrentsEntry) {
  VavoFileEntry* entry = AddFile("a.bin", 1000, 4);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;
  storage.SetLayout(4, 256);
  EXPECT_EQ(storage.GetPieceLength(0), 256u);
  EXPECT_EQ(storage.GetPieceLength(1), 256u);
  EXPECT_EQ(storage.GetPieceLength(2), 256u);
  EXPECT_EQ(storage.GetPieceLength(3), 232u);
  EXPECT_EQ(storage.GetPath(FileStorageFileType::kOriginal), PathOf("a.bin"));
  EXPECT_NE(storage.GetPath(FileStorageFileType::kSuffix), PathOf("a.bin"));
  EXPECT_TRUE(storage.temp_path.empty());
  EXPECT_EQ(storage.handle_kind, 1);
  EXPECT_FALSE(storage.IsAnyHandleOpen());
}

// A stream is opened as a stream only while it is on disk and not kept in
// the folder's streams store; kept there, the store's copy is its original.
TEST_F(FileStorageHandlesTest, StreamHandleKindAndPath) {
  AddFile("f.bin", 100, 1, 1);
  const struct {
    const char* name;
    uint32_t have;
    bool kept;
    int32_t kind;
    bool streams_store;
  } cases[] = {
      {"present", 1, false, 5, false},
      {"absent", 0, false, 1, false},
      {"kept", 1, true, 1, true},
  };
  for (const auto& c : cases) {
    VavoFileEntry* entry = AddFile(std::string("f.bin/") + c.name, 100, 1, c.have, std::nullopt, false,
                                   EntryType::kStream);
    ASSERT_TRUE(entry) << c.name;
    if (c.kept) entry->SetFlag(VavoFileEntry::kSuffixOnStream, true);
    auto torrent = MakeTorrent(entry);
    const FileStorage& storage = *torrent->storage;
    EXPECT_EQ(storage.handle_kind, c.kind) << c.name;
    const std::string& original = storage.GetPath(FileStorageFileType::kOriginal);
    if (c.streams_store) {
      EXPECT_EQ(original, entry->GetStreamsPath('/', ".vavo")) << c.name;
    } else {
      EXPECT_EQ(original, entry->GetDiskPath()) << c.name;
    }
  }
}

// The suffix is shared by readers and writers: a read asks for read and
// write of the existing file, which neither creates it nor refuses writes.
TEST_F(FileStorageHandlesTest, SuffixReadOpensItReadWriteWithoutCreating) {
  VavoFileEntry* entry = AddFile("a.bin", 1000, 4);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;
  const std::string suffix_path = storage.GetPath(FileStorageFileType::kSuffix);

  CaptureLog log;
  uint32_t error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetHandle(FileStorageFileType::kSuffix, OpenMode::kRead, &error);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->IsOpen());
  EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(SizeOf(suffix_path), -1);
  EXPECT_TRUE(log.Contains("FSTORAGE: Error opening \"" + suffix_path + "\": 2"));

  WriteBytes(suffix_path, 10);
  error = 0;
  handle = storage.GetHandle(FileStorageFileType::kSuffix, OpenMode::kRead, &error);
  ASSERT_TRUE(handle->IsOpen());
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(log.Contains("FSTORAGE: Opened handle "));
  const uint8_t data[3] = {1, 2, 3};
  IoResult result;
  EXPECT_EQ(handle->WriteAt(data, 0, &result), 3u);
  EXPECT_EQ(result.error, 0);
  // Later requests get the open handle as it is.
  EXPECT_EQ(storage.GetHandle(FileStorageFileType::kSuffix, OpenMode::kRead, &error), handle);
  EXPECT_EQ(log.CountLines("FSTORAGE: Opened handle "), 1u);
}

// A fresh download's suffix is sized to the file when preallocation is on;
// once pieces are present the file is left as it is.
TEST_F(FileStorageHandlesTest, FirstOpenOfFreshSuffixSizesIt) {
  const struct {
    bool preallocate;
    bool advanced;
    uint32_t have;
    int64_t size;
  } cases[] = {
      {true, false, 0, 1000},
      {true, false, 1, 0},
      {false, false, 0, 0},
      // The advanced way reserves nothing here and changes no size.
      {true, true, 0, 0},
  };
  const uint8_t saved_advanced = g_main_settings.advanced_preallocate.load();
  for (const auto& c : cases) {
    settings_->SetByIndex(kPreallocate, c.preallocate);
    g_main_settings.advanced_preallocate.store(c.advanced ? 1 : 0);
    VavoFileEntry* entry = AddFile("p" + std::to_string(&c - cases) + ".bin", 1000, 4);
    auto torrent = MakeTorrent(entry);
    torrent->have_count = c.have;
    uint32_t error = 0;
    std::shared_ptr<VavoHandle> handle = torrent->storage->GetSuffix(OpenMode::kReadWrite, &error);
    ASSERT_TRUE(handle && handle->IsOpen());
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(SizeOf(handle->path), c.size) << c.preallocate << c.advanced << c.have;
  }
  g_main_settings.advanced_preallocate.store(saved_advanced);
}

TEST_F(FileStorageHandlesTest, RefusedLockLeavesOriginalClosed) {
  VavoFileEntry* entry = AddFile("a.bin", 1000, 4);
  WriteBytes(PathOf("a.bin"), 1000);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;

  CaptureLog log;
  ScopedOppLocks locks(13);
  uint32_t error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetOriginal(OpenMode::kRead, &error);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->IsOpen());
  EXPECT_EQ(error, 300u);
  EXPECT_TRUE(log.Contains("FSTORAGE: Error obtaining opp lock for \"" + PathOf("a.bin") + "\": 13"));
  EXPECT_FALSE(storage.IsAnyHandleOpen());
  EXPECT_FALSE(log.Contains("FSTORAGE: Opened handle"));
}

// A broken lock closes the original; the next request opens it under a new
// lock.
TEST_F(FileStorageHandlesTest, BrokenLockClosesOriginalUntilAskedAgain) {
  VavoFileEntry* entry = AddFile("a.bin", 1000, 4);
  WriteBytes(PathOf("a.bin"), 1000);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;

  CaptureLog log;
  ScopedOppLocks locks(0);
  uint32_t error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetHandle(FileStorageFileType::kOriginal, OpenMode::kRead, &error);
  ASSERT_TRUE(handle->IsOpen());
  ASSERT_EQ(locks.listeners.size(), 1u);
  ASSERT_EQ(locks.listeners[0], &storage);

  OppLock broken(PathOf("a.bin"), 0);
  locks.listeners[0]->OnOppLockBroken(&broken);
  EXPECT_FALSE(handle->IsOpen());
  EXPECT_TRUE(log.Contains("FSTORAGE: file \"" + PathOf("a.bin") +
                           "\" opplock has been broken, will close handle to original file"));
  EXPECT_FALSE(log.Contains("FSTORAGE: Closed handle"));

  EXPECT_TRUE(storage.GetOriginal(OpenMode::kRead, &error)->IsOpen());
  EXPECT_EQ(locks.listeners.size(), 2u);
  EXPECT_EQ(error, 0u);
}

TEST_F(FileStorageHandlesTest, CloseLogsOnlyWhatWasOpen) {
  VavoFileEntry* entry = AddFile("a.bin", 1000, 4);
  WriteBytes(PathOf("a.bin"), 1000);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;

  CaptureLog log;
  storage.CloseAll();
  EXPECT_TRUE(log.Lines().empty());

  uint32_t error = 0;
  ASSERT_TRUE(storage.GetOriginal(OpenMode::kRead, &error)->IsOpen());
  ASSERT_TRUE(storage.GetSuffix(OpenMode::kReadWrite, &error)->IsOpen());
  EXPECT_TRUE(storage.IsAnyHandleOpen());
  log.Clear();
  storage.CloseAll();
  EXPECT_FALSE(storage.IsAnyHandleOpen());
  EXPECT_EQ(log.CountLines("FSTORAGE: Closed handle "), 2u);
  EXPECT_TRUE(log.Contains("\"" + PathOf("a.bin") + "\""));
  log.Clear();
  storage.CloseAll();
  EXPECT_TRUE(log.Lines().empty());
}

// Cloud storage writes in place: the suffix is the file itself, and its
// upload is started in parts of whole ranges, resumed once pieces exist.
// The open original is asked whether it must be reopened at most once a
// second.
class FileStorageCloudTest : public FileStorageHandlesTest {
 protected:
  FileStorageCloudTest() : cloud_(dir_.path()) { Remake(); }

  FakeClock clock_;
  ScopedTestCloudStorage cloud_;
};

TEST_F(FileStorageCloudTest, UploadPartsAreWholeRangesAndContinueOncePiecesExist) {
  VavoFileEntry* entry = AddFile("c.bin", 10 * kMiB, 10);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;
  storage.SetLayout(10, kMiB);
  torrent->range_span = 4;
  EXPECT_EQ(storage.GetPath(FileStorageFileType::kSuffix), PathOf("c.bin"));
  EXPECT_FALSE(storage.temp_path.empty());

  uint32_t error = 0;
  ASSERT_TRUE(storage.GetSuffix(OpenMode::kReadWrite, &error)->IsOpen());
  EXPECT_EQ(error, 0u);
  storage.CloseSuffix();
  torrent->have_count = 1;
  torrent->range_span = 0;
  ASSERT_TRUE(storage.GetSuffix(OpenMode::kReadWrite, &error)->IsOpen());

  const std::vector<TestUploadCall> expected = {
      {PathOf("c.bin"), 10 * kMiB, 4 * kMiB, false, storage.temp_path},
      {PathOf("c.bin"), 10 * kMiB, kMiB, true, storage.temp_path},
  };
  EXPECT_EQ(cloud_.storage().Uploads(), expected);
}

TEST_F(FileStorageCloudTest, FailedUploadLeavesSuffixOpenWithItsError) {
  VavoFileEntry* entry = AddFile("c.bin", 1000, 4);
  auto torrent = MakeTorrent(entry);
  cloud_.storage().FailUploads(EIO);
  CaptureLog log;
  uint32_t error = 0;
  EXPECT_TRUE(torrent->storage->GetSuffix(OpenMode::kReadWrite, &error)->IsOpen());
  EXPECT_EQ(error, static_cast<uint32_t>(EIO));
  EXPECT_TRUE(log.Contains("FSTORAGE: unable to initiate multipart upload for file \"" + PathOf("c.bin") +
                           "\", error 5"));
}

TEST_F(FileStorageCloudTest, OpenOriginalIsCheckedAtMostOnceASecond) {
  VavoFileEntry* entry = AddFile("c.bin", 1000, 4);
  WriteBytes(PathOf("c.bin"), 1000);
  auto torrent = MakeTorrent(entry);
  FileStorage& storage = *torrent->storage;
  TestCloudStorage& cloud = cloud_.storage();

  uint32_t error = 0;
  std::shared_ptr<VavoHandle> handle = storage.GetOriginal(OpenMode::kRead, &error);
  ASSERT_TRUE(handle->IsOpen());
  clock_.AdvanceMilliseconds(1000);
  storage.GetOriginal(OpenMode::kRead, &error);
  EXPECT_EQ(cloud.StaleChecks(), 0);
  clock_.AdvanceMilliseconds(1500);
  storage.GetOriginal(OpenMode::kRead, &error);
  EXPECT_EQ(cloud.StaleChecks(), 1);
  storage.GetOriginal(OpenMode::kRead, &error);
  EXPECT_EQ(cloud.StaleChecks(), 1);

  // A stale handle is closed; the request after it opens it again.
  cloud.SetStale(true);
  clock_.AdvanceSeconds(2);
  EXPECT_FALSE(storage.GetOriginal(OpenMode::kRead, &error)->IsOpen());
  EXPECT_EQ(cloud.StaleChecks(), 2);
  EXPECT_TRUE(storage.GetOriginal(OpenMode::kRead, &error)->IsOpen());
  EXPECT_EQ(error, 0u);
}

}  // namespace
}  // namespace zuza
