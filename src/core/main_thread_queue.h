#pragma once
// The main thread's queue: records posted by any thread, taken in order by the
// main thread alone (core/main_loop.h). It carries the network side's
// once-a-second tick, commands (PostMainThreadCommand, base/main_thread_command.h,
// posts here once the queue exists) and the end-of-loop record. Posting holds
// the queue's mutex only to append; the wake-up event is signalled after.
//
// The queue is created late in start-up and lives until the process ends;
// commands posted before it exists are dropped.

#include <cstdint>

namespace zuza {

constexpr int32_t kMainThreadTick = 0x7fff;
constexpr int32_t kMainThreadCommand = 0x8004;
constexpr int32_t kMainThreadEndLoop = 0x8012;

struct MainThreadMessage {
  int32_t id;
  // The command code, or the loop's result for the end record.
  int64_t first;
  // The command's argument (an object pointer or a small number), else 0.
  uintptr_t second;
};

// Creates the process's queue (not signalled) and makes it the target of
// PostMainThreadCommand. Later calls keep the queue there is.
void CreateMainThreadQueue();
bool HasMainThreadQueue();

// Appends the network side's tick record; 0 when there is no queue.
int QueueMainThreadTick();
// Sets the quit-requested flag and appends the end record; 0 when there is
// no queue.
int EndMainLoop();

// Main thread only: the next record, waiting (in 60-second slices) while the
// queue is empty. False when there is no queue.
bool TakeMainThreadMessage(MainThreadMessage* message);

}  // namespace zuza
