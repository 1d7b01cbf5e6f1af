// Waiting in a test while the UI thread runs: for a condition, with a
// bound, never for a fixed time.
#pragma once

#include <functional>

namespace tavrix::test {

// How long a wait lasts before it gives up, unless the call says otherwise.
inline constexpr int kPumpBoundMs = 30000;

// Runs the UI thread's events (posted callables, timers, deferred deletes)
// until `done` holds or `ms` have passed; whether it held. Once it holds,
// the events already posted run as well, so whatever came with the change
// is in place when the test looks.
bool pump_until(const std::function<bool()>& done, int ms = kPumpBoundMs);

}  // namespace tavrix::test
