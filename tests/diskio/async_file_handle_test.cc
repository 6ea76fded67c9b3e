#include "diskio/async_file_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "files/metered_bytes.h"
#include "support/file_checks.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// Follows what the handle reports per request id and lets the test wait for
// completions. Issues happen on the test's thread, completions anywhere. An id
// is the request's address, which a later request may reuse once the earlier
// one has completed.
class RecordingAsyncIO : public AsyncIO {
 public:
  void OnRequestIssued(uintptr_t request_id, int fd, CompletionRoutine routine) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++issued_;
    if (!outstanding_.insert(request_id).second) ADD_FAILURE() << "issued twice: " << request_id;
    last_fd_ = fd;
    EXPECT_NE(routine, nullptr);
  }

  void OnRequestCompleted(uintptr_t request_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outstanding_.erase(request_id) == 0) ADD_FAILURE() << "completed but not outstanding: " << request_id;
    ++completions_;
    changed_.notify_all();
  }

  // True once `count` completions in all have arrived.
  bool WaitForCompletions(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return completions_ >= count; });
  }

  // Every issued id completed exactly once, and nothing else completed.
  void ExpectEachCompletedOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(outstanding_.empty());
    EXPECT_EQ(completions_, issued_);
  }

  int LastFd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_fd_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uintptr_t> outstanding_;
  uint64_t issued_ = 0;
  uint64_t completions_ = 0;
  int last_fd_ = 0;
};

const std::string kData = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes

class AsyncFileHandleTest : public testing::Test {};

TEST_F(AsyncFileHandleTest, WriteCompletesWithItsCountAndReachesTheFile) {
  TempDir dir;
  std::string path = dir.Path("file");
  RecordingAsyncIO context;
  AsyncFileHandle handle(path, context);
  ASSERT_TRUE(handle.Open(OpenMode::kNewFile, {}));
  IoResult result{-1, 0};
  EXPECT_EQ(handle.WriteAt(TextBytes(kData), 0, &result), 0u);
  ASSERT_TRUE(context.WaitForCompletions(1));
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.bytes, 32u);
  EXPECT_EQ(context.LastFd(), handle.GetDescriptor());
  context.ExpectEachCompletedOnce();
  handle.Close();
  EXPECT_EQ(ContentsOf(path), kData);
}

TEST_F(AsyncFileHandleTest, ReadsGiveWhatTheFileHoldsAtTheOffset) {
  TempDir dir;
  std::string path = dir.WriteFile("file", kData);
  struct Case {
    uint64_t offset;
    size_t count;
    IoResult result;
    const char* data;  // the bytes read
  };
  const Case cases[] = {
      {0, 32, {0, 32}, "0123456789abcdefghijklmnopqrstuv"},
      {30, 8, {0, 2}, "uv"},  // short: a success with fewer bytes
      {32, 8, {0, 0}, ""},    // at the end
      {4096, 8, {0, 0}, ""},  // past it
      {uint64_t{1} << 63, 8, {EINVAL, 0}, ""},  // beyond any file offset
  };
  RecordingAsyncIO context;
  AsyncFileHandle handle(path, context);
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  uint64_t submitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buffer(c.count, '\0');
    IoResult result{-1, 99};
    EXPECT_EQ(handle.ReadAt(RoomIn(buffer), c.offset, &result), 0u);
    ASSERT_TRUE(context.WaitForCompletions(++submitted));
    EXPECT_EQ(result.error, c.result.error);
    EXPECT_EQ(result.bytes, c.result.bytes);
    EXPECT_EQ(buffer.substr(0, result.bytes), c.data);
  }
  context.ExpectEachCompletedOnce();
}

TEST_F(AsyncFileHandleTest, RequestsOfAClosedHandleEndOnceWithBadDescriptor) {
  TempDir dir;
  std::string path = dir.WriteFile("file", kData);
  RecordingAsyncIO context;
  AsyncFileHandle handle(path, context);
  std::string buffer(32, '\0');
  IoResult read_result{-1, 99};
  IoResult write_result{-1, 99};
  // The C library may refuse the descriptor at submission (the return says
  // so) or let the transfer fail; either way the request ends once.
  uint32_t read_error = handle.ReadAt(RoomIn(buffer), 0, &read_result);
  EXPECT_TRUE(read_error == 0 || read_error == EBADF) << read_error;
  uint32_t write_error = handle.WriteAt(TextBytes(kData), 0, &write_result);
  EXPECT_TRUE(write_error == 0 || write_error == EBADF) << write_error;
  ASSERT_TRUE(context.WaitForCompletions(2));
  EXPECT_EQ(read_result.error, EBADF);
  EXPECT_EQ(read_result.bytes, 0u);
  EXPECT_EQ(write_result.error, EBADF);
  EXPECT_EQ(write_result.bytes, 0u);
  EXPECT_EQ(context.LastFd(), -1);
  context.ExpectEachCompletedOnce();
  EXPECT_EQ(ContentsOf(path), kData);
}

// The completion runs on a thread of the C library, yet the bytes land on
// the meter of the thread that submitted (MeteredBytes reads only that one).
TEST_F(AsyncFileHandleTest, BytesCountOnTheSubmittersMeterUnlessNotAccounted) {
  TempDir dir;
  std::string path = dir.WriteFile("file", kData);
  struct Case {
    bool accounted;
    uint64_t written;
    uint64_t read;
  };
  for (const Case& c : {Case{true, 32, 12}, Case{false, 0, 0}}) {
    SCOPED_TRACE(c.accounted);
    SpeedMeter::Counts counts = MeteredBytes([&] {
      RecordingAsyncIO context;
      AsyncFileHandle handle(path, context);
      handle.noIoAccounting = !c.accounted;
      ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, {}));
      IoResult write_result;
      IoResult read_result;
      std::string buffer(12, '\0');
      handle.WriteAt(TextBytes(kData), 0, &write_result);
      handle.ReadAt(RoomIn(buffer), 20, &read_result);
      ASSERT_TRUE(context.WaitForCompletions(2));
      EXPECT_EQ(write_result.bytes, 32u);
      EXPECT_EQ(read_result.bytes, 12u);
    });
    EXPECT_EQ(counts.first, c.written);
    EXPECT_EQ(counts.second, c.read);
  }
}

// Requests the kernel still had queued end with ECANCELED, the others as
// usual; none is lost or ends twice. Without requests it changes nothing.
TEST_F(AsyncFileHandleTest, CancelledRequestsStillCompleteOnce) {
  TempDir dir;
  std::string path = dir.Path("file");
  RecordingAsyncIO context;
  AsyncFileHandle handle(path, context);
  ASSERT_TRUE(handle.Open(OpenMode::kNewFile, {}));
  handle.CancelIo();
  EXPECT_EQ(handle.lastError.load(), 0);

  constexpr size_t kRequests = 64;
  const std::string block(4096, 'x');
  std::vector<IoResult> results(kRequests, IoResult{-1, 99});
  for (size_t i = 0; i < kRequests; ++i) handle.WriteAt(TextBytes(block), i * block.size(), &results[i]);
  handle.CancelIo();
  ASSERT_TRUE(context.WaitForCompletions(kRequests));
  context.ExpectEachCompletedOnce();
  for (const IoResult& result : results) {
    if (result.error == 0) {
      EXPECT_EQ(result.bytes, block.size());
    } else {
      EXPECT_EQ(result.error, ECANCELED);
      EXPECT_EQ(result.bytes, 0u);
    }
  }
  EXPECT_EQ(handle.lastError.load(), 0);
}

// The C library keeps an idle I/O helper for about a second after a request;
// a child forked meanwhile by the namespace helper must still have its own
// requests served, not handed to the parent's helper, which it does not have.
TEST_F(AsyncFileHandleTest, AChildForkedRightAfterARequestHasItsOwnServed) {
  TempDir dir;
  const std::string path = dir.WriteFile("file", kData);
  const auto read_all = [&path]() -> std::string {
    RecordingAsyncIO context;
    AsyncFileHandle handle(path, context);
    if (!handle.Open(OpenMode::kRead, {})) return "open failed";
    std::string buffer(kData.size(), '\0');
    IoResult result{-1, 0};
    handle.ReadAt(RoomIn(buffer), 0, &result);
    if (!context.WaitForCompletions(1)) return "the read never completed";
    handle.Close();
    return buffer == kData && result.error == 0 ? "" : "read " + buffer;
  };
  ASSERT_EQ(read_all(), "");
  const std::optional<std::string> child = RunInNetworkNamespace(read_all);
  if (!child) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*child, "");
}

}  // namespace

}  // namespace zuza
