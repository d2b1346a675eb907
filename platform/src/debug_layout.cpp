// A description of the platform's thread records for debuggers.  The
// debugger view of the thread library (tools/gdb/tarnwell.py) reads it to
// find each thread's kernel thread without debugging information, so that it
// works on a stripped Release build and on its core files.  Only this table's
// name has to survive in the installed library's symbol table; the layout
// itself comes from the compiler.
#include <cstddef>
#include <cstdint>

#include "thread_table.h"

namespace platform {
namespace {

// Every field a 64-bit little-endian word (addresses too, on this host), so that a reader needs no
// knowledge of this compiler's padding.
struct debug_layout {
  char magic[8];
  std::uint64_t version;
  const void* every_thread;  // the list head (a 64-bit address here)
  std::uint64_t tid_offset;
  std::uint64_t host_lwp_offset;
  std::uint64_t next_offset;
};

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
    &platform::every_thread,
    platform::tid_offset,
    platform::host_lwp_offset,
    platform::next_offset,
};
}
