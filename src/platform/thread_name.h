#pragma once
// The name a thread shows in /proc/<pid>/task/<tid>/comm (and in top, ps
// and debuggers), so that a thread's wake-ups and CPU time can be told apart
// from outside. Names longer than the system's 15 bytes are cut.
//
// Called by a thread body on itself, first thing.

#include <string_view>

namespace zuza {

void SetCurrentThreadName(std::string_view name);

}  // namespace zuza
