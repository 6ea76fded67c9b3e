#include "platform/cpu_set.h"

namespace zuza {

void ClearCpuSet(CpuSet* set) {
  CPU_ZERO(set);
}

bool CpuSetHasAny(const CpuSet& set) {
  return CPU_COUNT(&set) > 0;
}

// Word by word, so a destination that is also the source is fine.
void OrCpuSet(CpuSet* destination, const CpuSet& source) {
  CPU_OR(destination, destination, &source);
}

}  // namespace zuza
