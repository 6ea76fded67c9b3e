#include "files/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "files/metered_bytes.h"
#include "files/named_stream_checks.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

ino_t InodeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(FileHandle, OpenModesOnExistingAndMissingFiles) {
  struct Case {
    OpenMode mode;
    bool exists;
    int32_t error;         // of Open; 0 when it opens
    uint32_t written;      // by a Write of "XY" right after opening
    const char* contents;  // afterwards; null: nothing there
  };
  const Case cases[] = {
      {OpenMode::kRead, true, 0, 0, "old data"},
      {OpenMode::kRead, false, ENOENT, 0, nullptr},
      {OpenMode::kReadWrite, true, 0, 2, "XYd data"},
      {OpenMode::kReadWrite, false, 0, 2, "XY"},
      {OpenMode::kNewFile, true, 0, 2, "XY"},
      {OpenMode::kNewFile, false, 0, 2, "XY"},
      {OpenMode::kAppend, true, 0, 2, "old dataXY"},
      {OpenMode::kAppend, false, 0, 2, "XY"},
      {OpenMode::kReadWriteExisting, true, 0, 2, "XYd data"},
      {OpenMode::kReadWriteExisting, false, ENOENT, 0, nullptr},
      {OpenMode::kCreateExclusive, true, EEXIST, 0, "old data"},
      {OpenMode::kCreateExclusive, false, 0, 2, "XY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " exists " << c.exists);
    TempDir dir;
    std::string path = c.exists ? dir.WriteFile("f", "old data") : dir.Path("f");
    FileHandle handle(path);
    EXPECT_EQ(handle.Open(c.mode, {}), c.error == 0);
    EXPECT_EQ(handle.lastError, c.error);
    EXPECT_EQ(handle.IsOpen(), c.error == 0);
    EXPECT_EQ(handle.Write(TextBytes("XY")), c.written);
    handle.Close();
    EXPECT_EQ(handle.lastError, 0);
    if (c.contents) {
      EXPECT_EQ(ContentsOf(path), c.contents);
    } else {
      EXPECT_FALSE(EntryExists(path));
    }
  }
}

TEST(FileHandle, NewFileModeLeavesOtherHardLinksWithTheOldData) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "old data");
  ASSERT_EQ(link(path.c_str(), dir.Path("other").c_str()), 0);
  ino_t old_inode = InodeOf(path);

  FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kNewFile, {}));
  EXPECT_EQ(handle.Write(TextBytes("new")), 3u);
  handle.Close();

  EXPECT_EQ(ContentsOf(path), "new");
  EXPECT_NE(InodeOf(path), old_inode);
  EXPECT_EQ(ContentsOf(dir.Path("other")), "old data");
}

TEST(FileHandle, ASuccessfulOpenAfterAFailedOneLeavesNoError) {
  TempDir dir;
  FileHandle handle(dir.Path("f"));
  EXPECT_FALSE(handle.Open(OpenMode::kRead, {}));
  EXPECT_EQ(handle.lastError, ENOENT);
  EXPECT_TRUE(handle.Open(OpenMode::kReadWrite, {}));
  EXPECT_EQ(handle.lastError, 0);
}

TEST(FileHandle, CreatedFilesGetTheirPermissionsLessTheMask) {
  ScopedUmask mask(022);
  for (bool executable : {false, true}) {
    TempDir dir;
    FileHandle handle(dir.Path("f"));
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, {.executable = executable}));
    EXPECT_EQ(ModeOf(dir.Path("f")), executable ? 0755 : 0644);
  }
}

TEST(FileHandle, ReadAndWriteMoveThePositionPositionedTransfersDoNot) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>('0' + i % 10));
  std::string path = dir.WriteFile("f", data);
  FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, {}));

  // 100 bytes asked for 40 bytes before the end.
  ASSERT_TRUE(handle.Seek(60));
  std::string buffer(100, '\0');
  EXPECT_EQ(handle.Read(RoomIn(buffer)), 40u);
  EXPECT_EQ(buffer.substr(0, 40), data.substr(60));
  EXPECT_EQ(handle.lastError, 0);

  std::string middle(10, '\0');
  IoResult result{-1, 99};
  EXPECT_EQ(handle.ReadAt(RoomIn(middle), 5, &result), 10u);
  EXPECT_EQ(middle, data.substr(5, 10));
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 10u);

  // Both continue at the end, where the read left the position.
  EXPECT_EQ(handle.WriteAt(TextBytes("ZZ"), 0, nullptr), 2u);
  EXPECT_EQ(handle.Read(RoomIn(buffer)), 0u);
  EXPECT_EQ(handle.Write(TextBytes("tail")), 4u);
  EXPECT_EQ(ContentsOf(path), "ZZ" + data.substr(2) + "tail");

  // Beyond the end a positioned read finds nothing.
  EXPECT_EQ(handle.ReadAt(RoomIn(middle), 1000, &result), 0u);
  EXPECT_EQ(result.bytes, 0u);
}

TEST(FileHandle, FailuresStayRecordedUntilAPositionedTransferOrSeekSucceeds) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "0123456789");
  FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  std::string buffer(4, '\0');

  // Writing through a read-only descriptor fails.
  EXPECT_EQ(handle.Write(TextBytes("x")), 0u);
  EXPECT_EQ(handle.lastError, EBADF);
  EXPECT_EQ(handle.Read(RoomIn(buffer)), 4u);
  EXPECT_EQ(handle.lastError, EBADF);

  IoResult result;
  EXPECT_EQ(handle.WriteAt(TextBytes("x"), 0, &result), 0u);
  EXPECT_EQ(result.error, EBADF);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(handle.ReadAt(RoomIn(buffer), 2, &result), 4u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(handle.lastError, 0);

  EXPECT_EQ(handle.Write(TextBytes("x")), 0u);
  EXPECT_TRUE(handle.Seek(0));
  EXPECT_EQ(handle.lastError, 0);
  EXPECT_EQ(ContentsOf(path), "0123456789");
}

TEST(FileHandle, AWriteThatCannotCompleteIsAFailure) {
  TempDir dir;
  FileHandle handle(dir.Path("f"));
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, {}));
  ScopedFileSizeLimit limit(10);
  IoResult result;
  EXPECT_EQ(handle.WriteAt(TextBytes(std::string(20, 'a')), 0, &result), 0u);
  EXPECT_EQ(result.error, EFBIG);
  EXPECT_EQ(handle.lastError, EFBIG);
  EXPECT_EQ(handle.WriteAt(TextBytes("fits"), 0, &result), 4u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(handle.Write(TextBytes(std::string(20, 'b'))), 0u);
  EXPECT_EQ(handle.lastError, EFBIG);
}

TEST(FileHandle, AClosedHandleRefusesEveryTransfer) {
  struct Case {
    const char* name;
    std::function<bool(FileHandle&, int32_t*)> call;  // the operation's success
    int32_t error;                                    // in lastError and err afterwards; 0: nothing recorded
  };
  const Case cases[] = {
      {"Truncate", [](FileHandle& h, int32_t* err) { return h.Truncate(0, err); }, EBADF},
      {"Flush", [](FileHandle& h, int32_t* err) { return h.Flush(err); }, EBADF},
      {"AdvisoryTruncate", [](FileHandle& h, int32_t* err) { return h.AdvisoryTruncate(0, err); }, EBADF},
      {"PreallocateAdvanced", [](FileHandle& h, int32_t* err) { return h.PreallocateAdvanced(8192, err); },
       EBADF},
      {"Seek", [](FileHandle& h, int32_t*) { return h.Seek(1); }, 0},
      {"Read",
       [](FileHandle& h, int32_t*) {
         std::string buffer(4, '\0');
         return h.Read(RoomIn(buffer)) != 0;
       },
       0},
      {"Write", [](FileHandle& h, int32_t*) { return h.Write(TextBytes("x")) != 0; }, 0},
      {"ReadAt",
       [](FileHandle& h, int32_t*) {
         std::string buffer(4, '\0');
         IoResult result{5, 5};
         uint32_t count = h.ReadAt(RoomIn(buffer), 0, &result);
         EXPECT_EQ(result.error, 0);
         EXPECT_EQ(result.bytes, 0u);
         return count != 0;
       },
       0},
      {"WriteAt",
       [](FileHandle& h, int32_t*) {
         IoResult result{5, 5};
         uint32_t count = h.WriteAt(TextBytes("x"), 0, &result);
         EXPECT_EQ(result.error, 0);
         EXPECT_EQ(result.bytes, 0u);
         return count != 0;
       },
       0},
  };
  TempDir dir;
  std::string path = dir.WriteFile("f", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle handle(path);
    int32_t err = 0;
    EXPECT_FALSE(c.call(handle, &err));
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(handle.lastError, c.error);
  }
  EXPECT_EQ(ContentsOf(path), "data");
}

// What a holder that keeps a local file open between uses asks of it: never
// stale, no multipart upload, and a preallocation that succeeds but leaves the
// file as it is.
TEST(FileHandle, AKeptOpenLocalFileNeedsNoUploadOrReopening) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "data");
  FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, OpenOptions{}));
  int32_t err = -1;
  EXPECT_TRUE(handle.PreallocateAdvanced(uint64_t{1} << 20, &err));
  EXPECT_EQ(err, -1);
  EXPECT_EQ(handle.lastError, 0);
  EXPECT_EQ(ContentsOf(path), "data");
  EXPECT_FALSE(handle.ShouldClose());
  EXPECT_FALSE(handle.OffersMultipartUpload());
  EXPECT_FALSE(handle.HasPendingUpload());
  EXPECT_FALSE(handle.UsesDirectIo());
}

TEST(FileHandle, UsesDirectIoWhileOpenedForIt) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", std::string(4096, 'x'));
  FileHandle handle(path);
  if (!handle.Open(OpenMode::kReadWrite, OpenOptions{.direct = true})) {
    ASSERT_EQ(handle.lastError, EINVAL);
    GTEST_SKIP() << "the file system of " << dir.path() << " does not take O_DIRECT";
  }
  EXPECT_TRUE(handle.UsesDirectIo());
  EXPECT_NE(fcntl(handle.GetDescriptor(), F_GETFL) & O_DIRECT, 0);
  handle.Close();
  EXPECT_FALSE(handle.UsesDirectIo());
  ASSERT_TRUE(handle.Open(OpenMode::kRead, OpenOptions{}));
  EXPECT_FALSE(handle.UsesDirectIo());
}

TEST(FileHandle, TruncateSetsTheLengthAndSizeAndTimeComeFromThePath) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "0123456789");
  FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kReadWriteExisting, {}));
  int32_t err = -1;
  EXPECT_TRUE(handle.Truncate(3, &err));
  EXPECT_EQ(ContentsOf(path), "012");
  EXPECT_TRUE(handle.Truncate(6, nullptr));
  EXPECT_EQ(ContentsOf(path), std::string("012\0\0\0", 6));
  EXPECT_TRUE(handle.Flush(&err));
  EXPECT_TRUE(handle.AdvisoryTruncate(1, &err));

  IoResult result{-1, 7};
  EXPECT_EQ(handle.GetSize(&result), 6);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 0u);
  ASSERT_TRUE(handle.SetTimes(1500000000, 0, nullptr));
  EXPECT_EQ(handle.GetMTime(nullptr), 1500000000);

  FileHandle missing(dir.Path("missing"));
  EXPECT_EQ(missing.GetSize(&result), 0);
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_EQ(missing.GetMTime(&result), 0);
  EXPECT_EQ(result.error, ENOENT);
  EXPECT_EQ(missing.lastError, 0);
}

TEST(FileHandle, SetTimesSetsBothTimesAndNeverFollowsALink) {
  TempDir dir;
  std::string file = dir.WriteFile("f", "data");
  std::string link = dir.Symlink("link", file);
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
  time_t file_mtime = StatOf(file).st_mtime;

  FileHandle closed(link);
  EXPECT_TRUE(closed.SetTimes(1400000000, 1, nullptr));
  EXPECT_EQ(StatOf(link).st_mtime, 1400000000);
  EXPECT_EQ(StatOf(link).st_atime, 1400000000);
  EXPECT_EQ(StatOf(file).st_mtime, file_mtime);

  // Through the descriptor of an open handle, even one opened read-only.
  FileHandle open(file);
  ASSERT_TRUE(open.Open(OpenMode::kRead, {}));
  EXPECT_TRUE(open.SetTimes(1300000000, 0, nullptr));
  EXPECT_EQ(StatOf(file).st_mtime, 1300000000);
  EXPECT_EQ(StatOf(file).st_atime, 1300000000);

  FileHandle missing(dir.Path("missing"));
  int32_t err = 0;
  EXPECT_FALSE(missing.SetTimes(1, 0, &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(missing.lastError, ENOENT);

  EXPECT_FALSE(open.SetAttributes(2, &err));
  EXPECT_EQ(err, ENOSYS);
  EXPECT_EQ(open.lastError, ENOSYS);
}

TEST(FileHandle, CreateReplacesTheFileWithANewEmptyOne) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "old data");
  ASSERT_EQ(link(path.c_str(), dir.Path("other").c_str()), 0);
  ino_t old_inode = InodeOf(path);
  FileHandle handle(path);
  EXPECT_TRUE(handle.Create(false));
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(ContentsOf(path), "");
  EXPECT_NE(InodeOf(path), old_inode);
  EXPECT_EQ(ContentsOf(dir.Path("other")), "old data");

  FileHandle nowhere(dir.Path("no/such/f"));
  EXPECT_FALSE(nowhere.Create(false));
  EXPECT_EQ(nowhere.lastError, ENOENT);
}

TEST(FileHandleDeathTest, CreateOnAnOpenHandleStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  FileHandle handle(dir.WriteFile("f", "data"));
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  EXPECT_DEATH(handle.Create(false), "assert failed");
}

TEST(FileHandle, DeleteUnlinksTheFileOnly) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "data");
  FileHandle handle(path);
  int32_t err = -1;
  EXPECT_TRUE(handle.Delete(false, &err));
  EXPECT_FALSE(EntryExists(path));
  EXPECT_FALSE(handle.Delete(false, &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(handle.lastError, ENOENT);

  FileHandle folder(dir.MakeDirs("d"));
  EXPECT_FALSE(folder.Delete(true, &err));
  EXPECT_EQ(err, EISDIR);
  EXPECT_TRUE(EntryExists(dir.Path("d")));
}

TEST(FileHandle, CopyFromAFileRecordsAFailureOnlyWhileClosed) {
  TempDir dir;
  std::string source = dir.WriteFile("source", "contents");
  FileHandle handle(dir.Path("target"));
  EXPECT_TRUE(handle.CopyFrom(source, VavoHandleKind::kFile));
  EXPECT_EQ(ContentsOf(dir.Path("target")), "contents");

  EXPECT_FALSE(handle.CopyFrom(dir.Path("missing"), VavoHandleKind::kFile));
  EXPECT_EQ(handle.lastError, ENOENT);
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  EXPECT_FALSE(handle.CopyFrom(dir.Path("missing"), VavoHandleKind::kFile));
  EXPECT_EQ(handle.lastError, 0);
  handle.Close();

  EXPECT_FALSE(handle.CopyFrom(source, VavoHandleKind::kFolder));
  EXPECT_FALSE(handle.CopyFrom(source, VavoHandleKind::kSymlink));
}

TEST(FileHandle, CopyFromAStreamMakesTheFileAfresh) {
  TempDir dir;
  std::string carrier = dir.WriteFile("carrier", "");
  if (!UserAttributesWork(carrier)) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(StoreAttribute(carrier, "user.s", "stream bytes"));
  std::string target = dir.WriteFile("target", "old data");
  ASSERT_EQ(link(target.c_str(), dir.Path("other").c_str()), 0);

  FileHandle handle(target);
  EXPECT_TRUE(handle.CopyFrom(carrier + "/user.s", VavoHandleKind::kStream));
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(ContentsOf(target), "stream bytes");
  EXPECT_EQ(ContentsOf(dir.Path("other")), "old data");

  // A missing (or empty) stream leaves an empty file.
  EXPECT_FALSE(handle.CopyFrom(carrier + "/user.missing", VavoHandleKind::kStream));
  EXPECT_TRUE(EntryExists(target));
  EXPECT_EQ(ContentsOf(target), "");
}

TEST(FileHandle, DeleteStreamsRemovesEveryStreamItCanList) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "data");
  FileHandle handle(path);
  // Nothing to list, or no listing at all, counts as done.
  EXPECT_TRUE(handle.DeleteStreams());
  EXPECT_TRUE(FileHandle(dir.Path("missing")).DeleteStreams());
  if (!UserAttributesWork(path)) GTEST_SKIP() << "no user attributes here";

  ASSERT_TRUE(StoreAttribute(path, "user.one", "1"));
  ASSERT_TRUE(StoreAttribute(path, "user.two", "22"));
  EXPECT_TRUE(handle.DeleteStreams());
  EXPECT_FALSE(AttributeOf(path, "user.one"));
  EXPECT_FALSE(AttributeOf(path, "user.two"));
  EXPECT_EQ(ContentsOf(path), "data");
}

TEST(FileHandle, GetNameIsTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c.txt", "c.txt"},
      {"c.txt", "c.txt"},
      {"/a/b/", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileHandle(path).GetName(), name) << path;
}

TEST(FileHandle, ReadIntoFillsTheWholeBuffer) {
  TempDir dir;
  FileHandle handle(dir.WriteFile("f", "0123456789"));
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  ByteVector buffer(4);
  EXPECT_EQ(handle.ReadInto(buffer), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");

  CaptureLog log;
  ByteVector empty;
  EXPECT_EQ(handle.ReadInto(empty), 0u);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(FileHandle, TransfersCountOnTheCallingThreadsDiskMeter) {
  TempDir dir;
  std::string path = dir.WriteFile("f", std::string(100, 'x'));
  struct Case {
    bool accounted;
    uint64_t written;
    uint64_t read;
  };
  for (const Case& c : {Case{true, 17, 100 + 9}, Case{false, 0, 0}}) {
    SpeedMeter::Counts counts = MeteredBytes([&] {
      FileHandle handle(path);
      handle.noIoAccounting = !c.accounted;
      ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, {}));
      std::string buffer(200, '\0');
      handle.Read(RoomIn(buffer));
      handle.ReadAt(RoomIn(buffer).first(9), 0, nullptr);
      handle.Write(TextBytes("seven.."));
      handle.WriteAt(TextBytes("ten bytes!"), 0, nullptr);
    });
    EXPECT_EQ(counts.first, c.written);
    EXPECT_EQ(counts.second, c.read);
  }
}

TEST(FileHandle, ALockedHandleServesManyThreads) {
  TempDir dir;
  std::string path = dir.Path("f");
  FileHandle handle(path);
  handle.EnableLocking();
  handle.EnableLocking();
  constexpr int kRounds = 200;
  constexpr uint32_t kChunk = 16;
  // One thread opens and closes while others write their own parts: each
  // write finds the handle open or closed, never half of either.
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(handle.Open(OpenMode::kReadWrite, {}));
      handle.Close();
    }
  });
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&handle, t] {
      std::string part(kChunk, static_cast<char>('a' + t));
      for (int i = 0; i < kRounds; ++i) {
        uint32_t written = handle.WriteAt(TextBytes(part), t * kChunk, nullptr);
        if (written != 0 && written != kChunk) ADD_FAILURE() << "wrote " << written;
        if (handle.lastError != 0) ADD_FAILURE() << "error " << handle.lastError.load();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(handle.IsOpen());
}

}  // namespace

}  // namespace zuza
