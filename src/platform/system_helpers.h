#pragma once
// Small helpers of the utility code for work on other threads and for the C
// library's random generator. Any thread may call them.

#include <string>

namespace zuza {

struct MessageBoxRequest;

// Shows the message on a detached thread (on Linux: printed on standard
// output) unless the request is busy or title or text is empty. The caller
// sets busy; the message thread empties the texts and clears busy once the
// message is out, so one request shows one message at a time. True when a
// thread was started; the request must outlive it.
bool ShowMessageBoxAsync(MessageBoxRequest* request, const std::string& title, const std::string& text);

// Seeds the C library's srand from 4 bytes of the system's random source.
// Failing to read them is fatal once the entry point runs; during the
// construction of the program's objects before it, the seed falls back to the
// process id and the time, because the entry point checks the random devices
// itself and stops with its own message.
void SeedRandom();

// The program entry calls this first thing: from then on SeedRandom's failure
// is fatal.
void MarkEntryPointRunning();

// Called by the network loop once it has released its pooled socket records;
// Linux has nothing to do there.
inline void PlatformIdleHook() {}

}  // namespace zuza
