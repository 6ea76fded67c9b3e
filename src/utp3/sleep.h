#pragma once
// The engine's service threads sleep only through a Sleeper, so that tests
// can record the sleeps instead of taking them.

#include <chrono>
#include <cstdint>
#include <functional>

namespace zuza {

namespace Utp3 {

using Sleeper = std::function<void(std::chrono::microseconds)>;

// Sleeps the whole time, resuming after an interruption by a signal; any other
// failure ends the sleep early.
void SleepMicros(std::chrono::microseconds duration);

// The engine's back-off curve for the k-th pause in a row (k from 0): it
// rises along a tanh from about base + 1.3 % of amplitude towards base +
// amplitude, the faster the larger step is. Whole microseconds, rounded down.
std::chrono::microseconds TanhBackoff(uint64_t k, double step, double amplitude, double base);

}  // namespace Utp3

}  // namespace zuza
