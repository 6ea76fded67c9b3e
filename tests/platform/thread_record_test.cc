#include "platform/thread_record.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>

#include "support/capture_log.h"

namespace zuza {

namespace {

CpuSet ProcessCpus() {
  CpuSet set;
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return set;
}

CpuSet EmptySet() {
  CpuSet set;
  ClearCpuSet(&set);
  return set;
}

// What a started thread saw of itself.
struct Observed {
  ThreadRecord* record = nullptr;
  uint64_t out_id = 0;
  uint64_t self = 0;
  uint64_t record_id_seen = 0;
  uint64_t out_id_seen = 0;
  CpuSet affinity;
};

uintptr_t Observe(void* argument) {
  auto* observed = static_cast<Observed*>(argument);
  observed->self = static_cast<uint64_t>(pthread_self());
  observed->record_id_seen = observed->record->thread;
  observed->out_id_seen = observed->out_id;
  pthread_getaffinity_np(pthread_self(), sizeof observed->affinity, &observed->affinity);
  return 7;
}

Observed StartAndJoin(const CpuSet& cpus) {
  ThreadRecord record;
  Observed observed;
  observed.record = &record;
  EXPECT_TRUE(StartThread(&record, Observe, &observed, &observed.out_id, cpus));
  EXPECT_TRUE(record.started);
  EXPECT_TRUE(record.active);
  EXPECT_EQ(GetThreadId(&record), observed.out_id);
  JoinThread(&record);
  EXPECT_FALSE(record.started);
  EXPECT_FALSE(record.active);
  EXPECT_EQ(GetThreadId(&record), 0u);
  return observed;
}

TEST(StartThread, IdentifiersAreStoredBeforeTheEntryRuns) {
  Observed observed = StartAndJoin(EmptySet());
  EXPECT_NE(observed.self, 0u);
  EXPECT_EQ(observed.record_id_seen, observed.self);
  EXPECT_EQ(observed.out_id_seen, observed.self);
}

TEST(StartThread, EmptySetLeavesTheProcessAffinity) {
  CpuSet process = ProcessCpus();
  Observed observed = StartAndJoin(EmptySet());
  EXPECT_TRUE(CPU_EQUAL(&observed.affinity, &process));
}

TEST(StartThread, BindsTheThreadToExactlyTheGivenSet) {
  CpuSet process = ProcessCpus();
  if (!CPU_ISSET(1, &process)) GTEST_SKIP() << "CPU 1 is not in this process's affinity set";
  CpuSet only_one = EmptySet();
  CPU_SET(1, &only_one);
  Observed observed = StartAndJoin(only_one);
  EXPECT_TRUE(CPU_EQUAL(&observed.affinity, &only_one));
}

TEST(StartThread, SetWithoutAnyUsableProcessorStartsUnbound) {
  CpuSet process = ProcessCpus();
  int unusable = CPU_SETSIZE - 1;
  while (unusable >= 0 && CPU_ISSET(unusable, &process)) --unusable;
  ASSERT_GE(unusable, 0);
  CpuSet refused = EmptySet();
  CPU_SET(unusable, &refused);

  CaptureLog log;
  Observed observed = StartAndJoin(refused);
  EXPECT_TRUE(CPU_EQUAL(&observed.affinity, &process));
  EXPECT_TRUE(log.Contains("without affinity"));
}

TEST(JoinThread, NeverStartedRecordOnlyClearsActive) {
  ThreadRecord record;
  record.active = true;
  JoinThread(&record);
  EXPECT_FALSE(record.active);
  EXPECT_FALSE(record.started);
  JoinThread(&record);
  EXPECT_EQ(GetThreadId(&record), 0u);
}

TEST(StartThreadFunction, RunsTheBodyOnce) {
  ThreadRecord record;
  std::atomic<int> runs{0};
  uint64_t id = 0;
  EXPECT_TRUE(StartThreadFunction(
      &record, [&runs] { ++runs; }, &id, EmptySet()));
  EXPECT_EQ(id, GetThreadId(&record));
  JoinThread(&record);
  EXPECT_EQ(runs, 1);
}

uintptr_t CountRelease(ThreadRecord*) {
  return 42;
}

TEST(InvokeThreadCallback, CallsTheHookOnlyWhileActive) {
  ThreadRecord without_hook;
  without_hook.active = true;
  EXPECT_EQ(InvokeThreadCallback(&without_hook), 0u);

  ThreadRecord with_hook(CountRelease);
  EXPECT_EQ(InvokeThreadCallback(&with_hook), 0u);
  with_hook.active = true;
  EXPECT_EQ(InvokeThreadCallback(&with_hook), 42u);
}

// The thread owns the promise: nobody joins it, so it may still be inside
// set_value when the test has its answer.
uintptr_t ReportThread(void* argument) {
  std::unique_ptr<std::promise<uint64_t>> id(static_cast<std::promise<uint64_t>*>(argument));
  id->set_value(static_cast<uint64_t>(pthread_self()));
  return 0;
}

TEST(StartDetachedThread, RunsTheEntryWithItsArgument) {
  auto* promise = new std::promise<uint64_t>;
  std::future<uint64_t> ran = promise->get_future();
  uint64_t id = 0;
  ASSERT_TRUE(StartDetachedThread(ReportThread, promise, &id));
  EXPECT_EQ(ran.get(), id);
}

TEST(StartDetachedThread, TheIdentifierIsOptional) {
  auto* promise = new std::promise<uint64_t>;
  std::future<uint64_t> ran = promise->get_future();
  ASSERT_TRUE(StartDetachedThread(ReportThread, promise));
  EXPECT_NE(ran.get(), 0u);
}

}  // namespace

}  // namespace zuza
