#include "files/thread_io_stats.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_record.h"

namespace zuza {

namespace {

TEST(ThreadIoStatsRegistry, OneStableRecordPerThread) {
  ThreadIoStatsRegistry& registry = ThreadIoStatsRegistry::Get();
  uint64_t other_id = 0;
  ThreadIoStats* other = nullptr;
  std::thread([&] {
    other_id = CurrentThreadId();
    other = &registry.Hold(other_id);
    other->speedMeter.Add(10, 20);
  }).join();
  ThreadIoStats& mine = registry.FindOrCreate(CurrentThreadId());
  EXPECT_NE(&mine, other);
  // Records never move, whatever else is added.
  for (uint64_t id = 1; id <= 100; ++id) registry.Hold(other_id + id);
  EXPECT_EQ(&registry.FindOrCreate(other_id), other);
  EXPECT_EQ(other->ioKindsSeen.load(), 0u);
  for (uint64_t id = 0; id <= 100; ++id) registry.Release(other_id + id);
  EXPECT_FALSE(registry.Contains(other_id));
}

TEST(ThreadIoStatsRegistry, TheLastHolderErasesAndRecordsNeverHeldStay) {
  ThreadIoStatsRegistry& registry = ThreadIoStatsRegistry::Get();
  const uint64_t id = CurrentThreadId() ^ 0x5a5a;
  // A stopped worker and a later thread given the same id.
  ThreadIoStats& first = registry.Hold(id);
  EXPECT_EQ(&registry.Hold(id), &first);
  registry.Release(id);
  EXPECT_TRUE(registry.Contains(id));
  registry.Release(id);
  EXPECT_FALSE(registry.Contains(id));
  registry.Release(id);  // nothing left to release

  // A file handle's record of a thread that no worker holds.
  registry.FindOrCreate(id);
  registry.Release(id);
  EXPECT_TRUE(registry.Contains(id));
}

}  // namespace

}  // namespace zuza
