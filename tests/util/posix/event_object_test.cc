#include "util/posix/event_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/capture_log.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Owns an event for one test.
struct Event {
  Event(bool manual_reset, bool signalled)
      : handle(CreateEventObject(nullptr, manual_reset, signalled, nullptr)) {}
  ~Event() { EXPECT_TRUE(CloseEventHandle(handle)); }
  EventHandle handle;
};

TEST(EventObject, AutoResetReleasesExactlyOneOfTwoWaiters) {
  Event event(false, false);
  Event passed_event(true, false);
  std::atomic<int> passed{0};
  auto waiter = [&] {
    WaitEventObject(event.handle, kInfiniteWait);
    ++passed;
    SetEventObject(passed_event.handle);
  };
  std::thread first(waiter), second(waiter);

  SetEventObject(event.handle);
  WaitEventObject(passed_event.handle, kInfiniteWait);
  ResetEventObject(passed_event.handle);
  // The other waiter stays blocked: give it time to (wrongly) pass too.
  WaitEventObject(passed_event.handle, 100);
  EXPECT_EQ(passed, 1);

  SetEventObject(event.handle);
  first.join();
  second.join();
  EXPECT_EQ(passed, 2);
}

TEST(EventObject, ManualResetReleasesEveryWaiterAndStaysSet) {
  Event event(true, false);
  std::atomic<int> passed{0};
  std::thread waiters[3];
  for (std::thread& t : waiters)
    t = std::thread([&] {
      WaitEventObject(event.handle, kInfiniteWait);
      ++passed;
    });
  SetEventObject(event.handle);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(passed, 3);

  auto start = Clock::now();
  WaitEventObject(event.handle, 10000);  // still set: returns at once
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(EventObject, SetBeforeAnyWaitIsRememberedAndConsumedOnce) {
  Event event(false, false);
  SetEventObject(event.handle);

  auto start = Clock::now();
  WaitEventObject(event.handle, 10000);
  EXPECT_LT(ElapsedMs(start), 5000);

  start = Clock::now();
  WaitEventObject(event.handle, 30);  // consumed: this one times out
  EXPECT_GE(ElapsedMs(start), 30);
}

TEST(EventObject, InitiallySignalledAndResetEvents) {
  Event event(true, true);
  auto start = Clock::now();
  WaitEventObject(event.handle, 10000);
  EXPECT_LT(ElapsedMs(start), 5000);

  ResetEventObject(event.handle);
  start = Clock::now();
  WaitEventObject(event.handle, 30);
  EXPECT_GE(ElapsedMs(start), 30);
}

TEST(EventObject, TimeOutsReturnInTime) {
  Event event(false, false);
  for (uint32_t timeout : {0u, 20u, 150u, 1001u}) {
    auto start = Clock::now();
    WaitEventObject(event.handle, timeout);
    int64_t elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, timeout) << timeout;
    EXPECT_LT(elapsed, timeout + 2000) << timeout;  // generous for loaded machines
  }
}

TEST(EventObject, AutoResetEventIsClearedAfterATimedWait) {
  Event event(false, false);
  std::thread setter([&] { SetEventObject(event.handle); });
  WaitEventObject(event.handle, 5000);
  setter.join();
  // Whether the wait saw the set or timed out, the event is not set now.
  auto start = Clock::now();
  WaitEventObject(event.handle, 20);
  EXPECT_GE(ElapsedMs(start), 20);
}

TEST(CloseEventHandle, TellsEventsFromOtherValues) {
  EventHandle event = CreateEventObject(nullptr, false, false, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(CloseEventHandle(event));
  EXPECT_FALSE(CloseEventHandle(event));

  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(CloseEventHandle(reinterpret_cast<EventHandle>(static_cast<intptr_t>(fd))));
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // untouched
  close(fd);
}

TEST(CloseHandle, ClosesEventsAndDescriptorsAndReportsMinusOne) {
  CaptureLog log;
  CloseHandle(reinterpret_cast<intptr_t>(CreateEventObject(nullptr, true, false, nullptr)));
  EXPECT_TRUE(log.Lines().empty());

  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  CloseHandle(fd);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(log.Lines().empty());

  CloseHandle(-1);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(EventObject, NullHandleIsReportedAndIgnored) {
  CaptureLog log;
  SetEventObject(nullptr);
  ResetEventObject(nullptr);
  WaitEventObject(nullptr, kInfiniteWait);
  EXPECT_EQ(log.Lines().size(), 3u);
  EXPECT_TRUE(log.Contains("assert failed"));
}

}  // namespace
