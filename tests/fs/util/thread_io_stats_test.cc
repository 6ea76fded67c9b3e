#include "fs/util/thread_io_stats.h"

#include <gtest/gtest.h>

#include <thread>

#include "util/posix/thread_record.h"

namespace {

TEST(ThreadIoStatsRegistry, OneStableRecordPerThreadUntilErased) {
  ThreadIoStatsRegistry& registry = ThreadIoStatsRegistry::Get();
  uint64_t other_id = 0;
  ThreadIoStats* other = nullptr;
  std::thread([&] {
    other_id = CurrentThreadId();
    other = &registry.FindOrCreate(other_id);
    other->speedMeter.Add(10, 20);
  }).join();
  ThreadIoStats& mine = registry.FindOrCreate(CurrentThreadId());
  EXPECT_NE(&mine, other);
  // Records never move, whatever else is added.
  for (uint64_t id = 1; id <= 100; ++id) registry.FindOrCreate(other_id + id);
  EXPECT_EQ(&registry.FindOrCreate(other_id), other);
  EXPECT_EQ(other->ioKindsSeen.load(), 0u);
  for (uint64_t id = 1; id <= 100; ++id) registry.Erase(other_id + id);
  registry.Erase(other_id);
  EXPECT_FALSE(registry.Contains(other_id));
  EXPECT_TRUE(registry.Contains(CurrentThreadId()));
  registry.Erase(other_id);  // erasing an absent id does nothing
}

}  // namespace
