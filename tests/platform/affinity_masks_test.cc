#include "platform/affinity_masks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/numa_library.h"
#include "platform/thread_record.h"
#include "support/capture_log.h"
#include "support/fake_numa_layout.h"

namespace zuza {

namespace {

std::vector<int> Cpus(const CpuSet& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Lets the masks' log lines through and restores the network node.
class AffinityMasks : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_node_ = GetNetworkNumaNode();
    SetLogMaskSource(&mask_);
  }
  void TearDown() override {
    SetLogMaskSource(nullptr);
    SetNetworkNumaNode(saved_node_);
  }

  std::atomic<uint32_t> mask_{0x50008000};
  CaptureLog log_;

 private:
  unsigned saved_node_ = 0;
};

TEST_F(AffinityMasks, OneNodeGivesNoAffinity) {
  FakeNumaLayout layout({0, 0, 0, 0});
  SetNetworkNumaNode(0);
  for (int role : {kAffinityNetwork, kAffinityWorkers, kAffinityMessageThread})
    EXPECT_FALSE(CpuSetHasAny(GetThreadAffinityMask(role))) << role;
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(AffinityMasks, TwoNodesSplitNetworkFromTheRest) {
  FakeNumaLayout layout({0, 0, 0, 0, 1, 1, 1, 1});
  SetNetworkNumaNode(1);
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityNetwork)), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityWorkers)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityMessageThread)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"Affinity masks: network=00F0 workers=000F messagethread=000F"});
}

TEST_F(AffinityMasks, NetworkNodeOutOfRangeFallsBackToNodeZero) {
  FakeNumaLayout layout({0, 0, 1, 1, 2, 2});
  SetNetworkNumaNode(5);
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityNetwork)), (std::vector<int>{0, 1}));
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityWorkers)), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(GetNetworkNumaNode(), 0u);
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{
                "Network card marked as connected to CPU socket 5, but only 3 sockets available",
                "Affinity masks: network=0003 workers=003C messagethread=003C"}));
}

TEST_F(AffinityMasks, MasksAreComputedOnceUntilReset) {
  FakeNumaLayout layout({0, 1});
  SetNetworkNumaNode(0);
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityNetwork)), std::vector<int>{0});
  SetNetworkNumaNode(1);
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityNetwork)), std::vector<int>{0});
  ResetThreadAffinityMasks();
  EXPECT_EQ(Cpus(GetThreadAffinityMask(kAffinityNetwork)), std::vector<int>{1});
}

// Counts the layout questions, to see the first computation run once.
class CountingLayout : public FakeNumaLayout {
 public:
  using FakeNumaLayout::FakeNumaLayout;
  int NodeOfCpu(int cpu) override {
    ++questions;
    return FakeNumaLayout::NodeOfCpu(cpu);
  }
  std::atomic<int> questions{0};
};

TEST_F(AffinityMasks, ConcurrentFirstCallersComputeOnce) {
  CountingLayout layout({0, 0, 1, 1});
  SetNetworkNumaNode(1);
  std::vector<std::thread> threads;
  std::vector<CpuSet> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetThreadAffinityMask(kAffinityWorkers); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(layout.questions, 4);
  for (const CpuSet& set : seen) EXPECT_EQ(Cpus(set), (std::vector<int>{0, 1}));
}

TEST(BuildNumaNodeCpuSets, UnknownNodeEndsTheScan) {
  FakeNumaLayout layout({0, 2, -1, 1});
  std::vector<CpuSet> nodes = BuildNumaNodeCpuSets();
  ASSERT_EQ(nodes.size(), 3u);  // node 1 exists only as a gap before node 2
  EXPECT_EQ(Cpus(nodes[0]), std::vector<int>{0});
  EXPECT_TRUE(Cpus(nodes[1]).empty());
  EXPECT_EQ(Cpus(nodes[2]), std::vector<int>{1});
}

TEST(BuildNumaNodeCpuSets, ProcessorsBeyondTheSetSizeOnlyMakeTheirNodeExist) {
  std::vector<int> nodes_of_cpu(CPU_SETSIZE, 0);
  nodes_of_cpu.push_back(1);  // processor 1024
  FakeNumaLayout layout(nodes_of_cpu);
  std::vector<CpuSet> nodes = BuildNumaNodeCpuSets();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(CPU_COUNT(&nodes[0]), CPU_SETSIZE);
  EXPECT_FALSE(CpuSetHasAny(nodes[1]));
}

TEST(BuildNumaNodeCpuSets, WithoutTheLibraryOneNodeOfOneProcessor) {
  if (IsNumaLibraryLoaded()) GTEST_SKIP() << "the NUMA library is loaded in this process";
  std::vector<CpuSet> nodes = BuildNumaNodeCpuSets();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(Cpus(nodes[0]), std::vector<int>{0});
  ResetThreadAffinityMasks();
  EXPECT_FALSE(CpuSetHasAny(GetThreadAffinityMask(kAffinityNetwork)));
}

CpuSet ThreadAffinity(const CpuSet& mask) {
  ThreadRecord record;
  CpuSet seen;
  StartThreadFunction(
      &record, [&seen] { pthread_getaffinity_np(pthread_self(), sizeof seen, &seen); }, nullptr, mask);
  JoinThread(&record);
  return seen;
}

// The processors this process may use split into two fake nodes: threads
// started with the role masks really run on their node.
TEST_F(AffinityMasks, ThreadsStartOnTheirRolesNode) {
  CpuSet process;
  ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
  std::vector<int> usable = Cpus(process);
  if (usable.size() < 2) GTEST_SKIP() << "needs two usable processors";
  const int highest = usable.back();
  std::vector<int> node_of_cpu(static_cast<size_t>(highest) + 1, 0);
  CpuSet node0, node1;
  ClearCpuSet(&node0);
  ClearCpuSet(&node1);
  for (size_t i = 0; i < usable.size(); ++i) {
    const bool second_half = i >= usable.size() / 2;
    node_of_cpu[static_cast<size_t>(usable[i])] = second_half ? 1 : 0;
    CPU_SET(usable[i], second_half ? &node1 : &node0);
  }
  // Processors outside the process's set belong to node 0 here. Whether a
  // thread's affinity keeps them depends on how the process was confined (a
  // cpuset trims them, a plain affinity such as taskset's does not), so only
  // the usable processors are compared.
  FakeNumaLayout layout(node_of_cpu);
  SetNetworkNumaNode(1);
  CpuSet network = ThreadAffinity(GetThreadAffinityMask(kAffinityNetwork));
  CpuSet worker = ThreadAffinity(GetThreadAffinityMask(kAffinityWorkers));
  CpuSet message = ThreadAffinity(GetThreadAffinityMask(kAffinityMessageThread));
  for (CpuSet* seen : {&network, &worker, &message}) CPU_AND(seen, seen, &process);
  EXPECT_EQ(Cpus(network), Cpus(node1));
  EXPECT_EQ(Cpus(worker), Cpus(node0));
  EXPECT_EQ(Cpus(message), Cpus(node0));
}

}  // namespace

}  // namespace zuza
