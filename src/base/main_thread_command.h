#pragma once
// Posting commands to the main thread's queue. The queue belongs to start-up's
// main loop, which installs its poster when it creates the queue; until then
// (and after it removes it) every post answers 0 without queueing. Any thread
// may post.

#include <cstdint>

namespace zuza {

// Returns non-zero when the command was queued.
using MainThreadCommandPoster = int (*)(uint32_t code, void* argument);

// null removes the poster. Returns the previous one.
MainThreadCommandPoster SetMainThreadCommandPoster(MainThreadCommandPoster poster);

// 0 when there is no queue: the argument is then not handed over.
int PostMainThreadCommand(uint32_t code, void* argument);

}  // namespace zuza
