#pragma once
// The process's exit status: set when the daemon is asked to quit, read by the
// main loop when it returns (a non-empty message is printed, the code becomes
// the process result). Also whether quitting is under way: set when it
// begins, cleared once the main loop has finished the shutdown. Any thread
// may call these.

#include <cstdint>
#include <string>

namespace zuza {

// Stores the code and a copy of the message (null means empty).
void SetExitStatus(int32_t code, const char* message);
int32_t GetExitCode();
std::string GetExitMessage();

void SetQuitRequested(bool requested);
bool IsQuitRequested();

}  // namespace zuza
