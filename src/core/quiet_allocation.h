// Allocation for the calls that report failure only through their result
// and promise to leave errno alone: the C runtime's malloc may set it.
#pragma once

#include <cstddef>

#include <platform/crt.h>

namespace tarnwell {

inline void* allocate_keeping_errno(std::size_t size) {
  int* const error = crt::errno_location();
  const int before = *error;
  void* const block = crt::malloc(size);
  if (block == nullptr) *error = before;
  return block;
}

}  // namespace tarnwell
