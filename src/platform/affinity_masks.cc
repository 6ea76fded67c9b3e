#include "platform/affinity_masks.h"

#include <atomic>
#include <mutex>

#include "base/log.h"
#include "platform/numa_library.h"

namespace zuza {

namespace {

class LibraryLayout final : public NumaLayout {
 public:
  int NumConfiguredCpus() override { return NumaNumConfiguredCpus(); }
  int NodeOfCpu(int cpu) override { return NumaNodeOfCpu(cpu); }
};

LibraryLayout g_library_layout;
std::atomic<NumaLayout*> g_layout{&g_library_layout};

constexpr int kRoles = 3;
std::mutex g_masks_mutex;
std::atomic<bool> g_masks_ready{false};
CpuSet g_masks[kRoles];  // written under g_masks_mutex before g_masks_ready is set

uint32_t Low32(const CpuSet& set) {
  uint32_t bits = 0;
  for (int cpu = 0; cpu < 32; ++cpu)
    if (CPU_ISSET(cpu, &set)) bits |= 1u << cpu;
  return bits;
}

void ComputeMasks() {
  for (CpuSet& mask : g_masks) ClearCpuSet(&mask);
  std::vector<CpuSet> nodes = BuildNumaNodeCpuSets();
  const int node_count = static_cast<int>(nodes.size());
  if (node_count < 2) return;

  unsigned network_node = GetNetworkNumaNode();
  if (network_node >= static_cast<unsigned>(node_count)) {
    LogMaskedStrict(0x40008000,
                    "Network card marked as connected to CPU socket %d, but only %d sockets available",
                    static_cast<int>(network_node), node_count);
    network_node = 0;
    SetNetworkNumaNode(0);
  }
  g_masks[kAffinityNetwork] = nodes[network_node];
  nodes.erase(nodes.begin() + network_node);
  for (const CpuSet& node : nodes) OrCpuSet(&g_masks[kAffinityWorkers], node);
  g_masks[kAffinityMessageThread] = g_masks[kAffinityWorkers];

  LogMaskedStrict(0x10008000, "Affinity masks: network=%04X workers=%04X messagethread=%04X",
                  Low32(g_masks[kAffinityNetwork]), Low32(g_masks[kAffinityWorkers]),
                  Low32(g_masks[kAffinityMessageThread]));
}

}  // namespace

NumaLayout* InstallNumaLayout(NumaLayout* layout) {
  NumaLayout* previous = g_layout.exchange(layout ? layout : &g_library_layout, std::memory_order_acq_rel);
  return previous == &g_library_layout ? nullptr : previous;
}

std::vector<CpuSet> BuildNumaNodeCpuSets() {
  NumaLayout* layout = g_layout.load(std::memory_order_acquire);
  std::vector<CpuSet> nodes;
  const int count = layout->NumConfiguredCpus();
  for (int cpu = 0; cpu < count; ++cpu) {
    const int node = layout->NodeOfCpu(cpu);
    if (node < 0) break;
    while (nodes.size() <= static_cast<size_t>(node)) {
      nodes.emplace_back();
      ClearCpuSet(&nodes.back());
    }
    if (cpu < CPU_SETSIZE) CPU_SET(cpu, &nodes[node]);
  }
  return nodes;
}

CpuSet GetThreadAffinityMask(int index) {
  CpuSet mask;
  ClearCpuSet(&mask);
  if (!LOG_ASSERT(index >= 0 && index < kRoles)) return mask;
  if (!g_masks_ready.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_masks_mutex);
    if (!g_masks_ready.load(std::memory_order_relaxed)) {
      ComputeMasks();
      g_masks_ready.store(true, std::memory_order_release);
    }
  }
  return g_masks[index];
}

void ResetThreadAffinityMasks() {
  std::lock_guard<std::mutex> lock(g_masks_mutex);
  g_masks_ready.store(false, std::memory_order_release);
}

}  // namespace zuza
