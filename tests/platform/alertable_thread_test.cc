#include "platform/alertable_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/run_gate.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

CpuSet NoAffinity() {
  CpuSet set;
  ClearCpuSet(&set);
  return set;
}

// A service thread following the loop protocol: stop flag, run gate, wait on
// the wake event, then the pass's work.
class QueueThread : public AlertableThread {
 public:
  void Queue(int item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(item);
    }
    Wake();
  }

  uintptr_t Run() override {
    seen_id_ = static_cast<uint64_t>(pthread_self());
    id_field_at_start_ = thread_id_;
    while (!stop_flag_) {
      WaitWhileSuspended();
      WaitEventObject(wake_event_, 500);
      std::lock_guard<std::mutex> lock(mutex_);
      while (!queue_.empty()) {
        sum_ += queue_.front();
        queue_.pop_front();
        SetEventObject(done_);
      }
    }
    return 0;
  }

  void WaitForSum(int sum) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sum_ >= sum) return;
      }
      WaitEventObject(done_, kInfiniteWait);
    }
  }

  bool stop_flag() const { return stop_flag_; }
  uint64_t thread_id() const { return thread_id_; }
  std::atomic<uint64_t> seen_id_{0};
  std::atomic<uint64_t> id_field_at_start_{0};

 private:
  EventObject done_ = CreateEventObject(EventReset::kAutomatic, false);
  std::mutex mutex_;
  std::deque<int> queue_;
  int sum_ = 0;
};

TEST(AlertableThread, WakesForQueuedWorkAndStopsOnRequest) {
  QueueThread thread;
  ThreadRecord record;
  ASSERT_TRUE(thread.Start(&record, NoAffinity()));
  thread.Queue(3);
  thread.Queue(4);
  thread.WaitForSum(7);

  thread.Stop(&record);
  EXPECT_TRUE(thread.stop_flag());
  EXPECT_FALSE(record.active);
  EXPECT_FALSE(record.started);
  EXPECT_NE(thread.seen_id_, 0u);
  EXPECT_EQ(thread.thread_id(), thread.seen_id_);
  EXPECT_EQ(thread.id_field_at_start_, thread.seen_id_);
}

TEST(AlertableThread, StopOnAnInactiveRecordDoesNothing) {
  QueueThread thread;
  ThreadRecord never_started;
  thread.Stop(&never_started);
  EXPECT_FALSE(thread.stop_flag());

  ThreadRecord record;
  ASSERT_TRUE(thread.Start(&record, NoAffinity()));
  thread.Stop(&record);
  thread.SetStopFlag(false);
  thread.Stop(&record);  // stopped already
  EXPECT_FALSE(thread.stop_flag());
}

class PlainThread : public AlertableThread {};

TEST(AlertableThread, BaseBodyEndsAtOnce) {
  PlainThread thread;
  ThreadRecord record;
  ASSERT_TRUE(thread.Start(&record, NoAffinity()));
  JoinThread(&record);  // returns because the base body ends by itself
  EXPECT_FALSE(record.started);
}

}  // namespace

}  // namespace zuza
