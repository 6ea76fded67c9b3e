// The core thread rule's check: a member that opens with
// ZUZA_DCHECK_CORE_LOCKED() runs only on a thread that holds the core lock,
// and any other call stops the process with a report naming the function and
// where it is.

#include "core/core_sequence.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/core_lock.h"

namespace zuza {
namespace {

// A core-thread object as the checked classes are: its members open with the
// check.
class CoreObject {
 public:
  int Touch() {
    ZUZA_DCHECK_CORE_LOCKED();
    return ++touches_;
  }

 private:
  int touches_ = 0;
};

class CoreSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ZUZA_DCHECK_IS_ON) GTEST_SKIP() << "this build compiles the checks out";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(IsCoreLockedByCurrentThread());
  }

  CoreObject object_;
};

// The report names the member (with its class) and the file of the call.
constexpr char kReport[] = "core lock not held: int zuza::.*CoreObject::Touch\\(\\) called at core/core_sequence_test.cc:";

TEST_F(CoreSequenceTest, CallWithoutTheLockAbortsNamingTheMember) {
  EXPECT_DEATH(object_.Touch(), kReport);
}

TEST_F(CoreSequenceTest, CallUnderTheLockPassesAndNestedGuardsKeepItHeld) {
  CoreLock outer;
  EXPECT_EQ(object_.Touch(), 1);
  // In a function of its own: the compiler's lock analysis, which knows no
  // recursive lock, refuses a second guard where it sees the first.
  [this] {
    CoreLock inner;
    EXPECT_EQ(object_.Touch(), 2);
  }();
  // The inner guard's release leaves the outer one holding the lock.
  EXPECT_EQ(object_.Touch(), 3);
  outer.Unlock();
  EXPECT_DEATH(object_.Touch(), kReport);
  outer.Lock();
  EXPECT_EQ(object_.Touch(), 4);
}

TEST_F(CoreSequenceTest, AnotherThreadWithoutTheLockAbortsWhileThisOneHoldsIt) {
  // The lock held here is no licence for a thread that does not hold it.
  EXPECT_DEATH(
      {
        CoreLock held_here;
        std::thread([this] { object_.Touch(); }).join();
      },
      kReport);
}

TEST_F(CoreSequenceTest, AnotherThreadInsideItsOwnGuardPasses) {
  int touched = 0;
  std::thread([this, &touched] {
    CoreLock lock;
    touched = object_.Touch();
  }).join();
  EXPECT_EQ(touched, 1);
  EXPECT_FALSE(IsCoreLockedByCurrentThread());
}

}  // namespace
}  // namespace zuza
