#pragma once
// The engine's service threads sleep only through a Sleeper, so that tests
// can record the sleeps instead of taking them.

#include <chrono>
#include <functional>

namespace zuza {

namespace Utp3 {

using Sleeper = std::function<void(std::chrono::microseconds)>;

// Sleeps the whole time, resuming after an interruption by a signal; any other
// failure ends the sleep early.
void SleepMicros(std::chrono::microseconds duration);

}  // namespace Utp3

}  // namespace zuza
