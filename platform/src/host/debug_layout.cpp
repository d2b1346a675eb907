// A description of the platform's thread records for debuggers.  The
// debugger view of the thread library (tools/gdb/tarnwell.py) reads it to
// find each thread's kernel thread without debugging information, so that it
// works on a stripped Release build and on its core files.  Only this table's
// name has to survive in the installed library's symbol table; the layout
// itself comes from the compiler.
#include <cstddef>
#include <cstdint>

#include "host/thread_table.h"

namespace platform {
namespace {

// An address as a 64-bit little-endian word on every host: on a 32-bit
// one the upper half is zero.  (A constant initialiser cannot turn an
// address into an integer, so the address keeps its own type.)
struct address_word {
  const void* at;
#if UINTPTR_MAX == 0xFFFFFFFFu
  std::uint32_t upper_half;
#endif
};
static_assert(sizeof(address_word) == 8);

// Every field a 64-bit little-endian word, the address too, at the same
// offsets on a 32-bit and a 64-bit host, so that a reader needs no
// knowledge of this compiler's padding nor of the program's width.
struct debug_layout {
  char magic[8];
  std::uint64_t version;
  address_word every_thread;  // the list head
  std::uint64_t tid_offset;
  std::uint64_t host_lwp_offset;
  std::uint64_t next_offset;
};
static_assert(sizeof(debug_layout) == 6 * sizeof(std::uint64_t));
static_assert(offsetof(debug_layout, every_thread) == 16);
static_assert(offsetof(debug_layout, tid_offset) == 24);
static_assert(offsetof(debug_layout, next_offset) == 40);

// The records hold atomics, which are not standard-layout on every
// library; offsetof is still exact for them with this compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr std::uint64_t tid_offset = offsetof(platform_thread, tid);
constexpr std::uint64_t host_lwp_offset = offsetof(platform_thread, host_lwp);
constexpr std::uint64_t next_offset = offsetof(platform_thread, debug_next);
#pragma GCC diagnostic pop

}  // namespace
}  // namespace platform

extern "C" {
// Not exported: the debugger finds it in the symbol table.
extern const platform::debug_layout tarnwell_platform_debug_layout;
__attribute__((used)) constinit const platform::debug_layout tarnwell_platform_debug_layout = {
    {'T', 'W', 'P', 'L', 'A', 'T', '\0', '\0'},
    1,
#if UINTPTR_MAX == 0xFFFFFFFFu
    {&platform::every_thread, 0},
#else
    {&platform::every_thread},
#endif
    platform::tid_offset,
    platform::host_lwp_offset,
    platform::next_offset,
};
}
