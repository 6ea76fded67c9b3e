#pragma once
// CPU sets: the operating system's 1,024-bit layout (128 bytes), bit n for
// processor n. An empty set means "no affinity". Plain values, no locking.

#include <sched.h>

namespace zuza {

using CpuSet = cpu_set_t;

void ClearCpuSet(CpuSet* set);
bool CpuSetHasAny(const CpuSet& set);
// destination becomes the union; destination and source may be the same set.
void OrCpuSet(CpuSet* destination, const CpuSet& source);

}  // namespace zuza
