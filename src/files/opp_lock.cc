#include "files/opp_lock.h"

namespace zuza {

std::shared_ptr<OppLock> CreateOppLock(const std::string& path, OppLockListener* /*listener*/) {
  // Nothing on this platform can break the lock, so the listener is never told.
  return std::make_shared<StubOppLock>(path);
}

}  // namespace zuza
