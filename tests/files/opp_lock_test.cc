#include "files/opp_lock.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zuza {

namespace {

class CountingListener : public OppLockListener {
 public:
  void OnOppLockBroken(OppLock* /*lock*/) override { ++broken; }
  int broken = 0;
};

// Existing or not, every file gets a granted lock that needs no handle lock,
// so callers always go on to open it; nobody is told of a broken lock.
TEST(OppLock, CreateGivesAGrantedStub) {
  TempDir dir;
  CountingListener listener;
  for (const std::string& path : {dir.WriteFile("a", "x"), dir.Path("missing")}) {
    const std::shared_ptr<OppLock> lock = CreateOppLock(path, &listener);
    ASSERT_NE(lock, nullptr);
    EXPECT_NE(dynamic_cast<StubOppLock*>(lock.get()), nullptr);
    EXPECT_EQ(lock->path, path);
    EXPECT_EQ(lock->error, 0u);
    EXPECT_FALSE(lock->RequiresHandleLocking());
  }
  EXPECT_EQ(listener.broken, 0);
}

}  // namespace

}  // namespace zuza
