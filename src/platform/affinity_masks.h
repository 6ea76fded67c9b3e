#pragma once
// CPU placement by role. On a machine with two or more NUMA nodes the network
// threads run on the node of the network card ("net.numa_node") and the
// workers and the core message thread on the other nodes; on one node every
// mask is empty, so threads get no affinity.
//
// The masks are computed once per process, on the first GetThreadAffinityMask
// call (concurrent first callers compute them once), from the installed
// NumaLayout: the NUMA library's answers unless a test installed another.

#include <vector>

#include "platform/cpu_set.h"

namespace zuza {

// Where the processors are. The default asks the NUMA library (one node with
// one processor without it).
class NumaLayout {
 public:
  virtual ~NumaLayout() = default;
  virtual int NumConfiguredCpus() = 0;
  // Negative when the node cannot be determined.
  virtual int NodeOfCpu(int cpu) = 0;
};

// Installs layout (null restores the library's); returns the previous one,
// null for the library's. Tests only, with ResetThreadAffinityMasks.
NumaLayout* InstallNumaLayout(NumaLayout* layout);

enum AffinityRole {
  kAffinityNetwork = 0,        // network thread, datagram and UDP socket threads
  kAffinityWorkers = 1,        // worker threads, profiler, script calls
  kAffinityMessageThread = 2,  // core message thread
};

// A copy of the role's mask.
CpuSet GetThreadAffinityMask(int index);

// One CPU set per node, indexed by node. A processor whose node cannot be
// determined ends the scan; processors numbered 1,024 or above make their
// node exist but are left out of its set.
std::vector<CpuSet> BuildNumaNodeCpuSets();

// Forgets the computed masks so the next GetThreadAffinityMask computes them
// again. Tests only: threads already started keep their affinity.
void ResetThreadAffinityMasks();

}  // namespace zuza
