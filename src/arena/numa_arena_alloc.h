#pragma once

namespace zuza {

// Loading the NUMA library and choosing the arena allocator to match: node-
// local memory when the library is present, anonymous mappings otherwise.
// Called once, when the core manager starts, with the setting
// "net.numa_node", before the worker pool, the network thread and the core
// message thread start.

void LoadNumaLibrary(unsigned network_node);

}  // namespace zuza
