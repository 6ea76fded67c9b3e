#pragma once
// The NUMA library (libnuma.so.1), loaded at run time when present: the
// daemon starts without it. Until it is loaded, and when it is missing, the
// machine looks like one node with one processor.
//
// OpenNumaLibrary runs once, during the core manager's start, before the
// threads that ask for affinity masks start; the library then stays loaded.

#include <cstddef>

namespace zuza {

// Loads the library; true when all four entry points were found.
bool OpenNumaLibrary();
bool IsNumaLibraryLoaded();

// Only while the library is loaded.
void* NumaAllocLocal(size_t size);
void NumaFree(void* address, size_t size);

// 1 without the library.
int NumaNumConfiguredCpus();
// The node of a processor, negative on failure; 0 without the library.
int NumaNodeOfCpu(int cpu);

// The node (CPU socket) the network card is attached to, from the setting
// "net.numa_node".
void SetNetworkNumaNode(unsigned node);
unsigned GetNetworkNumaNode();

}  // namespace zuza
