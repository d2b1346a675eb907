// The additive-feedback generator: 31 words, taps 3 apart.  One process-wide
// generator without a lock; callers keep it to one thread at a time.
#include <cstdint>

#include "export.h"

namespace tarnwell {
namespace {

constexpr int TABLE_SIZE = 31;
constexpr int TAP_DISTANCE = 3;
constexpr int WARM_UP_STEPS = 10 * TABLE_SIZE;
constexpr std::uint32_t SEED_MULTIPLIER = 1103515245u;
constexpr std::uint32_t SEED_INCREMENT = 12345u;

struct generator {
  std::uint32_t table[TABLE_SIZE];
  int front;
  int rear;
};

constexpr int advance(int position) { return position + 1 == TABLE_SIZE ? 0 : position + 1; }

constexpr std::uint32_t step(generator& g) {
  g.table[g.front] += g.table[g.rear];
  std::uint32_t result = g.table[g.front] >> 1;
  g.front = advance(g.front);
  g.rear = advance(g.rear);
  return result;
}

constexpr void seed(generator& g, std::uint32_t value) {
  g.table[0] = value;
  for (int i = 1; i < TABLE_SIZE; ++i)
    g.table[i] = g.table[i - 1] * SEED_MULTIPLIER + SEED_INCREMENT;
  g.front = TAP_DISTANCE;
  g.rear = 0;
  for (int i = 0; i < WARM_UP_STEPS; ++i) step(g);
}

constexpr generator seeded(std::uint32_t value) {
  generator g{};
  seed(g, value);
  return g;
}

// Built at compile time, so that a program that never seeds gets the
// sequence of seed 1 without any start-up code.
constinit generator state = seeded(1);

}  // namespace
}  // namespace tarnwell

extern "C" long tarnwell_random(void) { return static_cast<long>(tarnwell::step(tarnwell::state)); }

extern "C" void tarnwell_srandom(unsigned seed) { tarnwell::seed(tarnwell::state, seed); }
