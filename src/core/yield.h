// The library's two ways of giving the processor up, as DosSleep times.
#pragma once

#include <platform/os2.h>

namespace tarnwell {

// Hands the rest of the time slice to a thread that is ready now, and
// returns at once when there is none: for a thread that has just made
// another runnable and should let it go first.
constexpr os2::ULONG YIELD_SLICE_MS = 0;
// Sleeps to the next tick, so that every ready thread, a lower-priority one
// too, gets its turn: pthread_yield, and the pause of a state change.
constexpr os2::ULONG YIELD_TICK_MS = 1;

}  // namespace tarnwell
