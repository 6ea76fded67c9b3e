#include "files/stream_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "files/metered_bytes.h"
#include "files/named_stream_checks.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

constexpr char kName[] = "user.QuorvikVavo.test_stream";

// A file in a temporary directory; every test skips where the file system
// takes no user attributes.
class StreamHandleTest : public testing::Test {
 protected:
  void SetUp() override {
    file = dir.WriteFile("file", "file data");
    if (!UserAttributesWork(file)) GTEST_SKIP() << "no user attributes here";
  }

  StreamHandle Stream(const std::string& name = kName) const {
    return StreamHandle(PathVector(file + "/" + name));
  }
  std::optional<std::string> Stored(const std::string& name = kName) const { return AttributeOf(file, name); }
  void Store(const std::string& value) const { ASSERT_TRUE(StoreAttribute(file, kName, value)); }

  TempDir dir;
  std::string file;
};

TEST_F(StreamHandleTest, AWrittenStreamIsTheFilesAttribute) {
  StreamHandle stream = Stream();
  EXPECT_EQ(stream.path, file + "/" + kName);
  EXPECT_EQ(stream.GetName(), kName);
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  EXPECT_EQ(stream.Write(TextBytes("hello")), 5u);
  // Nothing reaches the attribute before the flush.
  EXPECT_FALSE(Stored());
  stream.Close();
  EXPECT_EQ(Stored(), "hello");
  EXPECT_EQ(ContentsOf(file), "file data");

  IoResult err{-1, 9};
  EXPECT_EQ(Stream().GetSize(&err), 5);
  EXPECT_EQ(err.error, 0);
}

TEST_F(StreamHandleTest, OpenModesOnMissingAndStoredStreams) {
  struct Case {
    OpenMode mode;
    bool stored;           // "hello" is stored beforehand
    int32_t error;         // of Open; 0 when it opens
    bool storedAfterOpen;  // the value is still stored right after Open
    const char* read;      // what a read from the start finds
    const char* after;     // stored after a Write of "XY" and Close; null: none
  };
  const Case cases[] = {
      {OpenMode::kRead, false, ENODATA, false, "", nullptr},
      {OpenMode::kRead, true, 0, true, "hello", "hello"},
      {OpenMode::kReadWrite, false, 0, false, "", "XY"},
      {OpenMode::kReadWrite, true, 0, true, "hello", "XYllo"},
      {OpenMode::kNewFile, false, 0, false, "", "XY"},
      {OpenMode::kNewFile, true, 0, false, "", "XY"},
      {OpenMode::kAppend, false, 0, false, "", "XY"},
      {OpenMode::kAppend, true, 0, true, "hello", "helloXY"},
      {OpenMode::kReadWriteExisting, false, ENODATA, false, "", nullptr},
      {OpenMode::kReadWriteExisting, true, 0, true, "hello", "XYllo"},
      {OpenMode::kCreateExclusive, false, ENODATA, false, "", nullptr},
      {OpenMode::kCreateExclusive, true, 0, true, "hello", "XYllo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " stored " << c.stored);
    lremovexattr(file.c_str(), kName);
    if (c.stored) Store("hello");
    StreamHandle stream = Stream();
    EXPECT_EQ(stream.Open(c.mode, {}), c.error == 0);
    EXPECT_EQ(stream.lastError, c.error);
    EXPECT_EQ(stream.IsOpen(), c.error == 0);
    EXPECT_EQ(Stored().has_value(), c.storedAfterOpen);

    std::string buffer(16, '\0');
    EXPECT_EQ(stream.ReadAt(RoomIn(buffer), 0, nullptr), strlen(c.read));
    EXPECT_EQ(buffer.substr(0, strlen(c.read)), c.read);
    bool writable = c.error == 0 && c.mode != OpenMode::kRead;
    EXPECT_EQ(stream.Write(TextBytes("XY")), writable ? 2u : 0u);
    stream.Close();
    EXPECT_EQ(Stored(), c.after ? std::optional<std::string>(c.after) : std::nullopt);
  }
}

TEST_F(StreamHandleTest, AnOpenWithoutWritesStoresNothing) {
  StreamHandle stream = Stream();
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  EXPECT_EQ(stream.GetSize(nullptr), 0);
  stream.Close();
  EXPECT_FALSE(Stored());
  EXPECT_EQ(errno, ENODATA);

  // A read-only stream takes no writes and stores nothing back.
  Store("hello");
  ASSERT_TRUE(stream.Open(OpenMode::kRead, {}));
  EXPECT_EQ(stream.Write(TextBytes("XY")), 0u);
  EXPECT_EQ(stream.WriteAt(TextBytes("XY"), 0, nullptr), 0u);
  EXPECT_EQ(stream.lastError, 0);
  EXPECT_TRUE(lremovexattr(file.c_str(), kName) == 0);
  stream.Close();
  EXPECT_FALSE(Stored());
}

TEST_F(StreamHandleTest, ReadsWritesAndSeeksWorkOnTheBuffer) {
  Store("0123456789");
  StreamHandle stream = Stream();
  ASSERT_TRUE(stream.Open(OpenMode::kReadWriteExisting, {}));
  std::string buffer(4, '\0');
  EXPECT_EQ(stream.Read(RoomIn(buffer)), 4u);
  EXPECT_EQ(buffer, "0123");
  EXPECT_EQ(stream.Read(RoomIn(buffer)), 4u);
  EXPECT_EQ(buffer, "4567");
  EXPECT_EQ(stream.Read(RoomIn(buffer)), 2u);
  EXPECT_EQ(stream.Read(RoomIn(buffer)), 0u);

  IoResult result{-1, 9};
  EXPECT_EQ(stream.ReadAt(RoomIn(buffer), 100, &result), 0u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(stream.ReadAt(RoomIn(buffer), 8, &result), 2u);
  EXPECT_EQ(result.bytes, 2u);

  // Beyond the end: reads find nothing, writes leave zero bytes between.
  ASSERT_TRUE(stream.Seek(12));
  EXPECT_EQ(stream.Read(RoomIn(buffer)), 0u);
  EXPECT_EQ(stream.Write(TextBytes("ab")), 2u);
  EXPECT_EQ(stream.WriteAt(TextBytes("Z"), 1, &result), 1u);
  EXPECT_EQ(result.bytes, 1u);
  EXPECT_EQ(stream.GetSize(nullptr), 14);
  int32_t err = -1;
  EXPECT_TRUE(stream.Flush(&err));
  EXPECT_EQ(Stored(), std::string("0Z23456789\0\0ab", 14));

  // Truncation shortens or pads with zero bytes; the position stays.
  EXPECT_TRUE(stream.Truncate(3, &err));
  EXPECT_TRUE(stream.Truncate(5, &err));
  EXPECT_EQ(stream.Write(TextBytes("!")), 1u);
  stream.Close();
  EXPECT_EQ(Stored(), std::string("0Z2\0\0", 5) + std::string(9, '\0') + "!");
}

TEST_F(StreamHandleTest, AnEmptiedStreamIsStoredEmptyAndReadsAsMissing) {
  Store("hello");
  StreamHandle stream = Stream();
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  EXPECT_TRUE(stream.Truncate(0, nullptr));
  stream.Close();
  EXPECT_EQ(Stored(), "");
  EXPECT_FALSE(stream.Open(OpenMode::kRead, {}));
  EXPECT_EQ(stream.lastError, ENODATA);
  IoResult err;
  EXPECT_EQ(stream.GetSize(&err), 0);
  EXPECT_EQ(err.error, ENODATA);
}

TEST_F(StreamHandleTest, AStreamNeverGrowsBeyondTheLargestAttribute) {
  StreamHandle stream = Stream();
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  const std::string byte = "b";
  struct Case {
    const char* name;
    uint64_t offset;
  };
  // Offsets near the top of the range must not wrap round to small ones.
  for (const Case& c : {Case{"just past", StreamHandle::kMaxStreamSize}, Case{"far past", uint64_t{1} << 40},
                        Case{"at the top", UINT64_MAX}}) {
    SCOPED_TRACE(c.name);
    IoResult result;
    EXPECT_EQ(stream.WriteAt(TextBytes(byte), c.offset, &result), 0u);
    EXPECT_EQ(stream.lastError, E2BIG);
    ASSERT_TRUE(stream.Seek(c.offset));
    EXPECT_EQ(stream.Write(TextBytes(byte)), 0u);
    EXPECT_EQ(stream.GetSize(nullptr), 0);
  }
  int32_t err = 0;
  EXPECT_FALSE(stream.Truncate(StreamHandle::kMaxStreamSize + 1, &err));
  EXPECT_EQ(err, E2BIG);
  EXPECT_EQ(stream.WriteAt(TextBytes(byte), StreamHandle::kMaxStreamSize - 1, nullptr), 1u);
  EXPECT_EQ(stream.GetSize(nullptr), static_cast<int64_t>(StreamHandle::kMaxStreamSize));
}

TEST_F(StreamHandleTest, AClosedStreamTakesNoWorkAndTruncateIsReported) {
  Store("hello");
  StreamHandle stream = Stream();
  std::string buffer(4, '\0');
  IoResult result{-1, 9};
  EXPECT_EQ(stream.Read(RoomIn(buffer)), 0u);
  EXPECT_EQ(stream.ReadAt(RoomIn(buffer), 0, &result), 0u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(stream.Write(TextBytes("x")), 0u);
  EXPECT_FALSE(stream.Seek(0));
  EXPECT_EQ(stream.lastError, 0);

  int32_t err = 0;
  EXPECT_FALSE(stream.Flush(&err));
  EXPECT_EQ(err, EBADF);
  CaptureLog log;
  err = 0;
  EXPECT_FALSE(stream.Truncate(1, &err));
  EXPECT_EQ(err, EBADF);
  EXPECT_EQ(stream.lastError, EBADF);
  EXPECT_TRUE(log.Contains("assert failed"));

  // Read-only streams are not truncated either.
  ASSERT_TRUE(stream.Open(OpenMode::kRead, {}));
  EXPECT_FALSE(stream.Truncate(1, &err));
  stream.Close();
  EXPECT_EQ(Stored(), "hello");
}

TEST_F(StreamHandleTest, AFailedStoreKeepsTheChangesForTheNextFlush) {
  StreamHandle stream = Stream();
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  EXPECT_EQ(stream.Write(TextBytes("kept")), 4u);
  ASSERT_EQ(unlink(file.c_str()), 0);
  int32_t err = 0;
  EXPECT_FALSE(stream.Flush(&err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(stream.lastError, ENOENT);

  dir.WriteFile("file", "again");
  EXPECT_TRUE(stream.Flush(&err));
  EXPECT_EQ(Stored(), "kept");

  // A store that fails on Close is logged, with the stream's path.
  EXPECT_EQ(stream.Write(TextBytes("lost")), 4u);
  ASSERT_EQ(unlink(file.c_str()), 0);
  CaptureLog log;
  stream.Close();
  EXPECT_EQ(stream.lastError, 0);
  EXPECT_TRUE(log.Contains("Can't store stream " + stream.path + " - 2"));
}

TEST_F(StreamHandleTest, DeleteRemovesTheStoredValueOnly) {
  StreamHandle stream = Stream();
  int32_t err = 0;
  EXPECT_FALSE(stream.Delete(false, &err));
  EXPECT_EQ(err, ENODATA);
  EXPECT_EQ(stream.lastError, ENODATA);

  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  EXPECT_EQ(stream.Write(TextBytes("abc")), 3u);
  EXPECT_TRUE(stream.Flush(nullptr));
  EXPECT_TRUE(stream.Delete(false, &err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(stream.lastError, 0);
  EXPECT_FALSE(Stored());
  // The buffer stays, and changes to it are stored again.
  EXPECT_EQ(stream.Write(TextBytes("d")), 1u);
  stream.Close();
  EXPECT_EQ(Stored(), "abcd");
}

TEST_F(StreamHandleTest, CopyFromReplacesTheStreamByAWholeSource) {
  ASSERT_TRUE(StoreAttribute(file, "user.source", "from a stream"));
  std::string other = dir.WriteFile("other", "from a file");
  Store("old value");
  StreamHandle stream = Stream();

  EXPECT_TRUE(stream.CopyFrom(file + "/user.source", VavoHandleKind::kStream));
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(Stored(), "from a stream");
  EXPECT_TRUE(stream.CopyFrom(other, VavoHandleKind::kFile));
  EXPECT_EQ(Stored(), "from a file");

  // An empty or missing source, or a file no stream can hold, leaves no
  // stream at all.
  std::string big = dir.WriteFile("big", std::string(StreamHandle::kMaxStreamSize + 1, 'b'));
  const std::pair<std::string, VavoHandleKind> refused[] = {
      {dir.WriteFile("empty", ""), VavoHandleKind::kFile},
      {file + "/user.missing", VavoHandleKind::kStream},
      {big, VavoHandleKind::kFile},
  };
  for (const auto& [source, kind] : refused) {
    SCOPED_TRACE(source);
    Store("old value");
    EXPECT_FALSE(stream.CopyFrom(source, kind));
    EXPECT_FALSE(Stored());
  }
}

TEST_F(StreamHandleTest, AStreamHasNoTimesNorAttributesOfItsOwn) {
  StreamHandle stream = Stream();
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  int32_t err = 0;
  EXPECT_FALSE(stream.SetTimes(1400000000, 0, &err));
  EXPECT_EQ(err, ENOTDIR);
  EXPECT_EQ(stream.GetMTime(nullptr), -1);
  EXPECT_FALSE(stream.SetAttributes(2, &err));
  EXPECT_EQ(err, ENOSYS);
  EXPECT_FALSE(stream.Create(false));
  EXPECT_FALSE(stream.DeleteStreams());
  EXPECT_TRUE(stream.AdvisoryTruncate(0, nullptr));
  EXPECT_EQ(stream.GetKind(), VavoHandleKind::kStream);
}

TEST_F(StreamHandleTest, TransfersCountOnTheCallingThreadsDiskMeter) {
  Store("0123456789");
  SpeedMeter::Counts counts = MeteredBytes([&] {
    StreamHandle stream = Stream();
    ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
    std::string buffer(20, '\0');
    stream.Read(RoomIn(buffer));
    stream.ReadAt(RoomIn(buffer), 7, nullptr);
    stream.Write(TextBytes("abc"));
    stream.WriteAt(TextBytes("de"), 0, nullptr);
    stream.Close();
  });
  EXPECT_EQ(counts.first, 5u);
  EXPECT_EQ(counts.second, 13u);
}

TEST(StreamHandle, WithoutAPathEveryAttributeCallFails) {
  CaptureLog log;
  StreamHandle stream{PathVector()};
  EXPECT_EQ(stream.path, "");
  EXPECT_EQ(stream.GetName(), "");
  EXPECT_FALSE(stream.Open(OpenMode::kRead, {}));
  EXPECT_NE(stream.lastError, 0);
  EXPECT_FALSE(stream.Delete(false, nullptr));
  ASSERT_TRUE(stream.Open(OpenMode::kReadWrite, {}));
  EXPECT_EQ(stream.Write(TextBytes("x")), 1u);
  EXPECT_FALSE(stream.Flush(nullptr));
}

}  // namespace

}  // namespace zuza
