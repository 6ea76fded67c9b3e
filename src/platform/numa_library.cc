#include "platform/numa_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace zuza {

namespace {

struct NumaEntryPoints {
  void (*free_memory)(void* address, size_t size);
  void* (*alloc_local)(size_t size);
  int (*num_configured_cpus)();
  int (*node_of_cpu)(int cpu);
};

// Published once, after all four entry points were found.
std::atomic<const NumaEntryPoints*> g_library{nullptr};
std::atomic<unsigned> g_network_node{0};

template <typename Function>
bool FindSymbol(void* library, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  return *out != nullptr;
}

}  // namespace

bool OpenNumaLibrary() {
  static std::mutex open_mutex;
  std::lock_guard<std::mutex> lock(open_mutex);
  if (g_library.load(std::memory_order_acquire)) return true;
  void* library = dlopen("libnuma.so.1", RTLD_NOW);
  if (!library) return false;
  static NumaEntryPoints entry_points;
  if (!FindSymbol(library, "numa_free", &entry_points.free_memory) ||
      !FindSymbol(library, "numa_alloc_local", &entry_points.alloc_local) ||
      !FindSymbol(library, "numa_num_configured_cpus", &entry_points.num_configured_cpus) ||
      !FindSymbol(library, "numa_node_of_cpu", &entry_points.node_of_cpu)) {
    dlclose(library);
    return false;
  }
  g_library.store(&entry_points, std::memory_order_release);
  return true;
}

bool IsNumaLibraryLoaded() {
  return g_library.load(std::memory_order_acquire) != nullptr;
}

void* NumaAllocLocal(size_t size) {
  const NumaEntryPoints* library = g_library.load(std::memory_order_acquire);
  return library ? library->alloc_local(size) : nullptr;
}

void NumaFree(void* address, size_t size) {
  const NumaEntryPoints* library = g_library.load(std::memory_order_acquire);
  if (library) library->free_memory(address, size);
}

int NumaNumConfiguredCpus() {
  const NumaEntryPoints* library = g_library.load(std::memory_order_acquire);
  return library ? library->num_configured_cpus() : 1;
}

int NumaNodeOfCpu(int cpu) {
  const NumaEntryPoints* library = g_library.load(std::memory_order_acquire);
  return library ? library->node_of_cpu(cpu) : 0;
}

void SetNetworkNumaNode(unsigned node) {
  g_network_node = node;
}

unsigned GetNetworkNumaNode() {
  return g_network_node;
}

}  // namespace zuza
