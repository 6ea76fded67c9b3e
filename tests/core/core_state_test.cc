#include "core/core_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/core_lock.h"
#include "message_thread_fixture.h"

namespace {

constexpr auto kCode = VAVO_ERROR::SE_FS_TOO_MANY_SUBSCRIPTIONS;
constexpr auto kError = CoreErrorEntry::ErrorType::kError;

TEST(CoreState, KeepsOneEntryPerCodeUntilItIsWithdrawn) {
  CoreLock lock;  // the changes run at once
  CoreState state;
  EXPECT_FALSE(state.HasError(kCode));
  state.AddError(kError, kCode, "first", 5, 0);
  state.AddError(CoreErrorEntry::ErrorType::kWarning, kCode, "second", 30, 1);
  ASSERT_TRUE(state.HasError(kCode));
  std::optional<CoreErrorEntry> entry = state.GetError(kCode);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, kError);
  EXPECT_EQ(entry->text, "first");
  EXPECT_EQ(entry->delay, 5);
  EXPECT_EQ(entry->priority, 0);

  state.RemoveError(VAVO_ERROR::SE_NO_ERROR);  // absent: nothing happens
  EXPECT_TRUE(state.HasError(kCode));
  state.RemoveError(kCode);
  EXPECT_FALSE(state.HasError(kCode));
  EXPECT_FALSE(state.GetError(kCode));
}

class CoreStateOnMessageThread : public MessageThreadTest {};

TEST_F(CoreStateOnMessageThread, ChangesFromOtherThreadsRunOnTheCoreThreadInOrder) {
  CoreState state;
  std::thread producer([&state] {
    state.AddError(kError, kCode, "", 5, 0);
    state.RemoveError(kCode);
    state.AddError(kError, kCode, "again", 5, 0);
  });
  producer.join();
  SyncWithMessageThread();
  CoreLock lock;
  std::optional<CoreErrorEntry> entry = state.GetError(kCode);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "again");
}

}  // namespace
