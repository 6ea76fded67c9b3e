#include "base/callback_event.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/exit_status.h"
#include "base/instance_id.h"
#include "base/main_thread_command.h"

namespace zuza {

namespace {

uintptr_t AddToContext(void* context, uint64_t argument) {
  *static_cast<uint64_t*>(context) += argument;
  return argument * 2;
}

// Stands in for the main-thread queue: keeps the last command.
struct PostedCommand {
  uint32_t code = 0;
  void* argument = nullptr;
};
PostedCommand g_posted;

int RecordCommand(uint32_t code, void* argument) {
  g_posted = {code, argument};
  return 1;
}

TEST(CallbackEvent, PostWithoutAQueueAnswersZeroAndKeepsTheArgument) {
  ASSERT_EQ(SetMainThreadCommandPoster(nullptr), nullptr);
  uint64_t total = 0;
  CallbackEvent event(&total, AddToContext);
  EXPECT_EQ(event.Post(5), 0);
  // Not handed over: the caller still owns the event and may run it itself.
  EXPECT_EQ(event.Invoke(), 10u);
  EXPECT_EQ(total, 5u);
}

TEST(CallbackEvent, PostHandsTheEventToTheMainThreadQueue) {
  SetMainThreadCommandPoster(RecordCommand);
  uint64_t total = 0;
  auto event = std::make_unique<CallbackEvent>(&total, AddToContext);
  EXPECT_EQ(event->Post(9), 1);
  SetMainThreadCommandPoster(nullptr);

  EXPECT_EQ(g_posted.code, 0x8026u);
  ASSERT_EQ(g_posted.argument, event.get());
  // What the main thread does with it: run and free.
  std::unique_ptr<CallbackEvent> received(static_cast<CallbackEvent*>(g_posted.argument));
  event.release();
  EXPECT_EQ(received->Invoke(), 18u);
  EXPECT_EQ(total, 9u);
}

struct Counter {
  uintptr_t Add(uint64_t argument) {
    value += argument;
    return value;
  }
  uint64_t value = 100;
};

TEST(MemberCallbackEvent, CallsTheMemberWithThePostedArgument) {
  Counter counter;
  MemberCallbackEvent<Counter> event(&counter, &Counter::Add);
  event.Post(23);
  CallbackEvent& base = event;
  EXPECT_EQ(base.Invoke(), 123u);
  EXPECT_EQ(counter.value, 123u);
}

TEST(ExitStatus, StoresCodeAndACopyOfTheMessage) {
  EXPECT_EQ(GetExitCode(), 0);
  EXPECT_EQ(GetExitMessage(), "");
  char message[] = "disk full";
  SetExitStatus(3, message);
  message[0] = 'X';
  EXPECT_EQ(GetExitCode(), 3);
  EXPECT_EQ(GetExitMessage(), "disk full");
  SetExitStatus(0, nullptr);
  EXPECT_EQ(GetExitMessage(), "");
}

TEST(InstanceId, EmptyUntilSet) {
  EXPECT_EQ(GetInstanceId(), "");
  SetInstanceId("AbCdEfGhIjKlMn-_");
  EXPECT_EQ(GetInstanceId(), "AbCdEfGhIjKlMn-_");
  SetInstanceId("");
}

}  // namespace

}  // namespace zuza
