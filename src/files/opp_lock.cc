#include "files/opp_lock.h"

#include <utility>

namespace zuza {

namespace {

OppLockFactory& Factory() {
  static OppLockFactory factory;
  return factory;
}

}  // namespace

std::shared_ptr<OppLock> CreateOppLock(const std::string& path, OppLockListener* listener) {
  if (const OppLockFactory& factory = Factory()) {
    if (std::shared_ptr<OppLock> lock = factory(path, listener)) return lock;
  }
  // Nothing on this platform can break the lock, so the listener is never told.
  return std::make_shared<StubOppLock>(path);
}

void SetOppLockFactory(OppLockFactory factory) { Factory() = std::move(factory); }

}  // namespace zuza
