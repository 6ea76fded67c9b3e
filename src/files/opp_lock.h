#pragma once
// Opportunistic locks: before the daemon reads a file to hash or serve it, it
// asks for a lock that another program's access could break, so that the
// daemon gives way to the user's own work and closes the file when told. The
// party told is an OppLockListener.
//
// On this platform the only lock is StubOppLock: always granted (error 0),
// never broken, no serialised handle needed; it keeps no reference to the
// listener. Callers still follow the whole protocol: give up on the file
// when error is not 0, call VavoHandle::EnableLocking when
// RequiresHandleLocking says so, keep the lock while the file is open.
//
// Locks are made by CreateOppLock on any thread and shared through
// std::shared_ptr; their fields are fixed at construction.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zuza {

class OppLock;

class OppLockListener {
 public:
  // Another program broke the lock: the listener closes its handle to the
  // file. May come from any thread.
  virtual void OnOppLockBroken(OppLock* lock) = 0;

 protected:
  ~OppLockListener() = default;
};

class OppLock {
 public:
  OppLock(std::string path, uint32_t error) : path(std::move(path)), error(error) {}
  virtual ~OppLock() = default;
  OppLock(const OppLock&) = delete;
  OppLock& operator=(const OppLock&) = delete;

  // Whether the handle opened under the lock must serialise its operations.
  virtual bool RequiresHandleLocking() const { return false; }

  const std::string path;
  // 0 when the lock was obtained, else the system error that prevented it.
  const uint32_t error;
};

class StubOppLock final : public OppLock {
 public:
  explicit StubOppLock(std::string path) : OppLock(std::move(path), 0) {}
};

// A granted StubOppLock for the path, whether or not anything is there.
std::shared_ptr<OppLock> CreateOppLock(const std::string& path, OppLockListener* listener);

// Makes the locks in place of StubOppLock, for tests that need a refused or
// broken lock: a lock it returns is handed out as it is, null leaves the path
// to the stub. An empty function puts the stub back. Set it while no other
// thread asks for locks.
using OppLockFactory = std::function<std::shared_ptr<OppLock>(const std::string& path, OppLockListener* listener)>;
void SetOppLockFactory(OppLockFactory factory);

}  // namespace zuza
