// The process-wide key table of thread-specific data.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnwell {

constexpr std::int32_t KEY_COUNT = 256;
constexpr int DESTRUCTOR_PASSES = 4;

using key_destructor = void (*)(void*);

// use_count: 0 = free; otherwise 1 for the key itself plus one for every
// thread holding a non-null value.  Other threads change it at the same
// time, so every change is one indivisible operation.
struct key_slot {
  std::atomic<std::int32_t> use_count;
  std::atomic<key_destructor> destructor;
};

extern key_slot key_table[KEY_COUNT];

}  // namespace tarnwell
