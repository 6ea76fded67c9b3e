#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utp3/in_mem_log.h"
#include "utp3/engine_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

TEST(InMemLogTest, TwoTogglesRecordBetweenThemAndDumpInSlotOrderOnce) {
  SinkLines sink;
  auto log = std::make_unique<InMemLog>();
  EXPECT_FALSE(log->IsOn());
  log->Toggle();
  EXPECT_TRUE(log->IsOn());
  log->Record("U3:recv", "this;toDeliver;itemSize", 1, 2, 3);
  log->Record("EH:release", "this;write;read", static_cast<uint64_t>(-1), 0, 7);
  log->Toggle();
  EXPECT_FALSE(log->IsOn());
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "UTP3 inmem logging enabled",
                             "UTP3 inmem logging off",
                             "U3:recv\tthis;toDeliver;itemSize\t1\t2\t3\t0",
                             "EH:release\tthis;write;read\t18446744073709551615\t0\t7\t0",
                             "UTP3 inmem dump complete",
                         }));

  // The period was dumped: a second dump writes nothing, even of a record
  // written since.
  log->Record("EH:read queued", "this;size", 4, 5);
  log->Dump();
  EXPECT_TRUE(sink.Take().empty());

  // The next period prints what was left, then its own, in slot order.
  log->Toggle();
  log->Record("EH:write queued", "this;size", 6, 7);
  log->Toggle();
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "UTP3 inmem logging enabled",
                             "UTP3 inmem logging off",
                             "EH:read queued\tthis;size\t4\t5\t0\t0",
                             "EH:write queued\tthis;size\t6\t7\t0\t0",
                             "UTP3 inmem dump complete",
                         }));
}

TEST(InMemLogTest, TheRecordThatFillsTheRingFirstDumpsItThenLandsInSlotZeroWithRecordingOff) {
  SinkLines sink;
  auto log = std::make_unique<InMemLog>();
  log->Toggle();
  for (uint64_t i = 0; i < InMemLog::kRecords; ++i) log->Record("netspeed:send", "index", i);
  EXPECT_TRUE(log->IsOn());
  sink.Take();

  log->Record("netspeed:ack", "index", 99);
  EXPECT_FALSE(log->IsOn());
  std::vector<std::string> lines = sink.Take();
  ASSERT_EQ(lines.size(), InMemLog::kRecords + 1);
  EXPECT_EQ(lines.front(), "netspeed:send\tindex\t0\t0\t0\t0");
  EXPECT_EQ(lines[InMemLog::kRecords - 1], "netspeed:send\tindex\t65535\t0\t0\t0");
  EXPECT_EQ(lines.back(), "UTP3 inmem dump complete");

  // Later periods overwrite the oldest slots instead of filling up: the
  // counter goes on from 65,537, and the record that filled the ring waits
  // in slot 0.
  log->Toggle();
  log->Record("netspeed:send", "index", 100);
  EXPECT_TRUE(log->IsOn());
  log->Toggle();
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{
                             "UTP3 inmem logging enabled",
                             "UTP3 inmem logging off",
                             "netspeed:ack\tindex\t99\t0\t0\t0",
                             "netspeed:send\tindex\t100\t0\t0\t0",
                             "UTP3 inmem dump complete",
                         }));
}

// Hot paths record on several threads while another switches recording off
// and dumps: each record takes its own slot, and a dump that meets a record
// half written prints it with some words still from before; every line stays
// a whole line of known words.
TEST(InMemLogTest, ThreadsRecordWhileAnotherThreadDumps) {
  SinkLines sink;
  auto log = std::make_unique<InMemLog>();
  log->Toggle();
  constexpr uint64_t kThreads = 4;
  constexpr uint64_t kEach = 10000;
  std::atomic<uint64_t> recorded{0};
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kEach; ++i) {
        if (log->IsOn()) log->Record("U3:send", "thread;index", t, i);
        recorded.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  while (recorded.load(std::memory_order_relaxed) < kThreads * kEach / 2) std::this_thread::yield();
  log->Toggle();
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(log->IsOn());

  std::vector<std::string> lines = sink.Take();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "UTP3 inmem logging enabled");
  EXPECT_EQ(lines[1], "UTP3 inmem logging off");
  EXPECT_EQ(lines.back(), "UTP3 inmem dump complete");
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(line.rfind("U3:send\tthread;index\t", 0), 0u) << line;
    char* end = nullptr;
    const uint64_t thread = std::strtoull(line.c_str() + 21, &end, 10);
    const uint64_t index = std::strtoull(end + 1, &end, 10);
    EXPECT_LT(thread, kThreads) << line;
    EXPECT_LT(index, kEach) << line;
    EXPECT_STREQ(end, "\t0\t0") << line;
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
