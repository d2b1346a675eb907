// Dynamic module loading: the handle conversions and the per-thread message
// that dlopen and dlsym share.
#pragma once

#include <cstdint>

#include <platform/os2.h>

#include "core/thread_record.h"

namespace tarnwell {

// The system fills name buffers up to this length; they hold one more byte.
constexpr os2::ULONG MODULE_NAME_LENGTH = 79;

// A handle is the module's number carried in a pointer.  A pointer that no
// module number could give is no module: 0, which the system refuses.
inline os2::HMODULE module_of(const void* handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  return value <= UINT32_MAX ? static_cast<os2::HMODULE>(value) : 0;
}

inline void* handle_of(os2::HMODULE module) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(module));
}

// A name for the message: a null name reads "(null)" instead of crashing.
inline const char* printable(const char* name) { return name != nullptr ? name : "(null)"; }

// Writes the caller's dlerror text, cut to what its field holds.
void write_module_message(thread_record* record, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tarnwell
