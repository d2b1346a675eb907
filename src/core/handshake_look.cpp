#include "core/handshake_look.h"

#include <algorithm>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/yield.h"

namespace tarnwell {
namespace {

// Long enough for a start-up on an idle processor, short enough that a
// look that fails costs little beside the start-up itself.
constexpr std::int64_t LOOK_US = 100;
// The clock is the wall clock, which may be set back while the creator
// looks: the count of slices given away bounds the look as well.
constexpr int MOST_YIELDS = 1000;
constexpr std::uint32_t MOST_SKIPPED = 1024;

// Shared by all creators, and read and written without a lock: a lost
// update only moves the next look a little.
constinit std::atomic<std::uint32_t> looks_to_skip{0};
constinit std::atomic<std::uint32_t> skips_after_failure{1};

std::int64_t microseconds_now() {
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
  crt::gettimeofday(&seconds, &microseconds);
  return seconds * 1'000'000 + microseconds;
}

bool look_is_due() {
  const std::uint32_t left = looks_to_skip.load(std::memory_order_relaxed);
  if (left == 0) return true;
  looks_to_skip.store(left - 1, std::memory_order_relaxed);
  return false;
}

void learn_from_look(bool paid_off) {
  if (paid_off) {
    skips_after_failure.store(1, std::memory_order_relaxed);
    return;
  }
  const std::uint32_t skips = skips_after_failure.load(std::memory_order_relaxed);
  looks_to_skip.store(skips, std::memory_order_relaxed);
  skips_after_failure.store(std::min(skips * 2, MOST_SKIPPED), std::memory_order_relaxed);
}

}  // namespace

void await_post_briefly(const std::atomic<bool>& posted) {
  if (!look_is_due()) return;
  const std::int64_t give_up = microseconds_now() + LOOK_US;
  std::int64_t now = 0;
  bool seen = false;
  int yields = 0;
  do {
    os2::DosSleep(YIELD_SLICE_MS);
    seen = posted.load(std::memory_order_acquire);
    now = microseconds_now();
  } while (!seen && now < give_up && ++yields < MOST_YIELDS);
  // A post seen only after another thread had the processor for longer
  // than the look counts as a failure: the slice went to somebody else.
  learn_from_look(seen && now <= give_up);
}

}  // namespace tarnwell
