// A description of the thread records for debuggers.  The debugger view
// (tools/gdb/tarnwell.py) reads the registry through it, without debugging
// information, so that it also works on a stripped Release build and its
// core files: only this table's name has to survive in the installed
// library's symbol table.
#include <cstddef>
#include <cstdint>

#include "core/thread_record.h"
#include "sync/mutex.h"

namespace tarnwell {
namespace {

// Every field a 64-bit word (addresses too, on this host), so that a reader needs no knowledge of
// this compiler's padding.
struct debug_layout {
  char magic[8];
  std::uint64_t version;
  const void* thread_list;  // the list heads (64-bit addresses here)
  const void* dead_thread_list;
  std::uint64_t tid;
  std::uint64_t next;
  std::uint64_t state;
  std::uint64_t wait_object;
  std::uint64_t wait_line;
  std::uint64_t wait_file;
  std::uint64_t priority;
  std::uint64_t blocked;
  std::uint64_t pending;
  std::uint64_t suspension;
  std::uint64_t mutex_owner;  // in the mutex record a mutex wait names
  std::uint64_t state_line;
  std::uint64_t state_file;
};

// The records hold atomics; offsetof is exact for them with this compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr std::uint64_t signal_state_at = offsetof(thread_record, signal_state);
constexpr std::uint64_t tid_at = offsetof(thread_record, tid);
constexpr std::uint64_t next_at = offsetof(thread_record, next);
constexpr std::uint64_t state_at = offsetof(thread_record, state);
constexpr std::uint64_t wait_object_at = offsetof(thread_record, wait_object);
constexpr std::uint64_t wait_line_at = offsetof(thread_record, wait_line);
constexpr std::uint64_t wait_file_at = offsetof(thread_record, wait_file);
constexpr std::uint64_t priority_at = offsetof(thread_record, priority);
constexpr std::uint64_t blocked_at = signal_state_at + offsetof(signal_state, blocked);
constexpr std::uint64_t pending_at = signal_state_at + offsetof(signal_state, pending);
constexpr std::uint64_t suspension_at = offsetof(thread_record, suspension);
constexpr std::uint64_t mutex_owner_at = offsetof(mutex_record, owner);
constexpr std::uint64_t state_line_at = offsetof(thread_record, state_line);
constexpr std::uint64_t state_file_at = offsetof(thread_record, state_file);
#pragma GCC diagnostic pop

}  // namespace
}  // namespace tarnwell

extern "C" {
// Not exported: the debugger finds it in the symbol table.  Constant
// initialised: the library has no start-up code.
extern const tarnwell::debug_layout tarnwell_debug_layout;
__attribute__((used)) constinit const tarnwell::debug_layout tarnwell_debug_layout = {
    {'T', 'W', 'T', 'H', 'R', 'D', '\0', '\0'},
    1,
    &tarnwell::thread_list,
    &tarnwell::dead_thread_list,
    tarnwell::tid_at,
    tarnwell::next_at,
    tarnwell::state_at,
    tarnwell::wait_object_at,
    tarnwell::wait_line_at,
    tarnwell::wait_file_at,
    tarnwell::priority_at,
    tarnwell::blocked_at,
    tarnwell::pending_at,
    tarnwell::suspension_at,
    tarnwell::mutex_owner_at,
    tarnwell::state_line_at,
    tarnwell::state_file_at,
};
}
