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

// Every field a 64-bit word, addresses too, at the same offsets on a 32-bit
// and a 64-bit host, so that a reader needs no knowledge of this
// compiler's padding nor of the program's width.
struct debug_layout {
  char magic[8];
  std::uint64_t version;
  address_word thread_list;  // the list heads
  address_word dead_thread_list;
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

static_assert(sizeof(debug_layout) == 17 * sizeof(std::uint64_t));
static_assert(offsetof(debug_layout, version) == 8);
static_assert(offsetof(debug_layout, thread_list) == 16);
static_assert(offsetof(debug_layout, dead_thread_list) == 24);
static_assert(offsetof(debug_layout, tid) == 32);
static_assert(offsetof(debug_layout, state_file) == 16 * sizeof(std::uint64_t));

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
#if UINTPTR_MAX == 0xFFFFFFFFu
    {&tarnwell::thread_list, 0},
    {&tarnwell::dead_thread_list, 0},
#else
    {&tarnwell::thread_list},
    {&tarnwell::dead_thread_list},
#endif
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
