// The handlers' entry: what it holds for its lifetime, the refusal read
// under that lock, the manager it finds, and the abort when a caller that
// promised the core lock does not hold it.

#include "manager/core_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "support/mutex_probe.h"

namespace zuza {
namespace {

using CoreEntryTest = GlobalSettingsTest;

TEST_F(CoreEntryTest, HoldsWhatItRunsUnderForItsLifetime) {
  {
    const CoreEntry entry(CoreEntry::Lock::kTake);
    EXPECT_TRUE(IsCoreLockedByCurrentThread());
  }
  EXPECT_FALSE(IsCoreLockedByCurrentThread());
  {
    // A caller that holds the lock keeps it: the entry took nothing.
    CoreLock held;
    { const CoreEntry entry(CoreEntry::Lock::kHeld); }
    EXPECT_TRUE(IsCoreLockedByCurrentThread());
  }
  std::mutex registry;
  const std::atomic<bool> open{false};
  {
    const CoreEntry entry(registry, open);
    EXPECT_FALSE(IsCoreLockedByCurrentThread());
    EXPECT_FALSE(FreeForAnotherThread(registry));
  }
  EXPECT_TRUE(FreeForAnotherThread(registry));
}

TEST_F(CoreEntryTest, RefusedOrWithoutAManagerItFindsNone) {
  enum class Under { kTake, kHeld, kMutex };
  struct Case {
    const char* name;
    Under under;
    std::optional<bool> shut_down;  // none: a surface without the flag
    bool manager;
  };
  const Case cases[] = {
      {"taken, no flag", Under::kTake, std::nullopt, true},
      {"taken, open", Under::kTake, false, true},
      {"taken, shut down", Under::kTake, true, true},
      {"taken, no manager", Under::kTake, false, false},
      {"held, no flag", Under::kHeld, std::nullopt, true},
      {"held, shut down", Under::kHeld, true, true},
      {"held, no manager", Under::kHeld, std::nullopt, false},
      {"mutex, open", Under::kMutex, false, true},
      {"mutex, shut down", Under::kMutex, true, true},
      {"mutex, no manager", Under::kMutex, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.manager) CreateVavoManager();
    std::atomic<bool> flag{c.shut_down.value_or(false)};
    const std::atomic<bool>* given = c.shut_down ? &flag : nullptr;
    std::mutex registry;
    std::optional<CoreLock> held;
    if (c.under == Under::kHeld) held.emplace();
    std::optional<CoreEntry> entry;
    switch (c.under) {
      case Under::kTake:
        entry.emplace(CoreEntry::Lock::kTake, given);
        break;
      case Under::kHeld:
        entry.emplace(CoreEntry::Lock::kHeld, given);
        break;
      case Under::kMutex:
        entry.emplace(registry, flag);
        break;
    }
    const bool refused = c.shut_down.value_or(false);
    EXPECT_EQ(entry->Refused(), refused);
    EXPECT_EQ(entry->Manager(), refused || !c.manager ? nullptr : GetVavoManager());
    // The flag is read once, when the entry opens.
    flag.store(!flag.load());
    EXPECT_EQ(entry->Refused(), refused);
    entry.reset();
    held.reset();
    if (c.manager) DestroyVavoManager();
  }
}

// A handler whose contract says its caller holds the core lock.
void HandlerOnTheCoreThread() {
  const CoreEntry entry(CoreEntry::Lock::kHeld);
}

TEST_F(CoreEntryTest, AHeldEntryWithoutTheLockAbortsNamingTheHandler) {
  if (!ZUZA_DCHECK_IS_ON) GTEST_SKIP() << "this build compiles the checks out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(IsCoreLockedByCurrentThread());
  EXPECT_DEATH(HandlerOnTheCoreThread(),
               "core lock not held: HandlerOnTheCoreThread called at .*manager/core_entry_test.cc:");
  // From another thread while this one holds it, too.
  EXPECT_DEATH(
      {
        CoreLock here;
        std::thread(HandlerOnTheCoreThread).join();
      },
      "core lock not held: HandlerOnTheCoreThread called at");
}

}  // namespace
}  // namespace zuza
