#pragma once
// Runs the process's core message thread for one test: started in SetUp with
// the test's manager hooks and past its first pass, stopped (and its queue dropped) in TearDown, as
// the manager does. SyncWithMessageThread returns once a whole pass has
// completed after the call, so everything the test changed before it (the
// clock, armed tasks) has been seen by a pass.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

#include "core/core_lock.h"
#include "core/message_thread.h"
#include "platform/clock_cache.h"
#include "platform/thread_record.h"
#include "support/fake_clock.h"

namespace zuza {

class MessageThreadTest : public ::testing::Test {
 protected:
  // Tests set these before SetUp runs (in their constructor).
  MessageThreadManagerHooks hooks_;

  void SetUp() override {
    thread_ = GetVavoMessageThread();
    thread_->SetManagerHooks(hooks_);
    ASSERT_TRUE(thread_->Start(&record_, nullptr));
    // The thread has read the seconds clock for its initial tick.
    SyncWithMessageThread();
  }

  void TearDown() override { StopThread(); }

  void StopThread() {
    thread_->Stop(&record_);
    thread_->DropPendingMessages();
  }

  // The first message runs in some pass N; the second is posted from it, so
  // it runs in pass N + 1, after N has finished its timers and its tick.
  static void SyncWithMessageThread() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    ASSERT_EQ(
        PostCallbackToMessageThread([done] { PostCallbackToMessageThread([done] { done->set_value(); }); }),
        1);
    ran.wait();
  }

  // Runs the function on the core thread and waits for it.
  void OnCore(const std::function<void()>& function) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    ASSERT_EQ(PostCallbackToMessageThread([&function, done] {
                function();
                done->set_value();
              }),
              1);
    ran.wait();
  }

  // Waits, pass by pass, until the condition holds when read on the core
  // thread; false when it still does not after a minute. The bound is time,
  // not passes: what the condition waits for may run on another thread that
  // a loaded machine starves while passes come quickly.
  bool WaitOnCore(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      bool met = false;
      OnCore([&] { met = condition(); });
      if (met) return true;
      SyncWithMessageThread();
    }
    return false;
  }

  // For a test whose fake clock the core thread's timers read: moves the
  // clock once the loop has taken what was posted, then waits for a whole
  // pass to see the new time.
  void AdvanceClock(FakeClock& clock, uint64_t seconds) {
    OnCore([] {});
    clock.AdvanceSeconds(seconds);
    RefreshClockCache();
    SyncWithMessageThread();
  }

  VavoMessageThread* thread_ = nullptr;
  ThreadRecord record_;
};

}  // namespace zuza
