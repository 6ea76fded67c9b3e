#include "platform/freed_heap_release.h"

#include <malloc.h>

namespace zuza {

bool FreedHeapRelease::ReleaseIfBurst() {
  if (noted_ < burst_) return false;
  noted_ = 0;
  malloc_trim(0);
  return true;
}

}  // namespace zuza
