// Per-thread signal state and its delivery.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

namespace tarnwell {

constexpr std::uint32_t SIGNAL_LIMIT = 28;  // highest signal number
constexpr int SIGNAL_KILL = 9;
constexpr int SIGNAL_SEGV = 11;
constexpr int SIGNAL_ABRT = 6;
constexpr int SIGNAL_ALRM = 14;

constexpr std::uint32_t signal_bit(std::uint32_t sig) { return 1u << (sig - 1); }
constexpr std::uint32_t SIGKILL_BIT = signal_bit(SIGNAL_KILL);

// Special handler values.
inline tw_signal_handler const HANDLER_DEFAULT = reinterpret_cast<tw_signal_handler>(0);
inline tw_signal_handler const HANDLER_IGNORE = reinterpret_cast<tw_signal_handler>(1);
inline tw_signal_handler const HANDLER_ERROR = reinterpret_cast<tw_signal_handler>(-1);
// The value of signal's handler argument that asks for an acknowledgement.
// It is never a handler: should it reach an action table, calling address 4
// would crash the thread.
inline tw_signal_handler const HANDLER_ACKNOWLEDGE = SIG_ACKNOWLEDGE;

// Reads and writes a handler word of an action table; other threads read it
// (pthread_kill skips a target that ignores the signal) while the owner may
// write it.
inline tw_signal_handler load_handler(signal_action& action) {
  return std::atomic_ref<tw_signal_handler>(action.handler).load(std::memory_order_relaxed);
}
inline void store_handler(signal_action& action, tw_signal_handler handler) {
  std::atomic_ref<tw_signal_handler>(action.handler).store(handler, std::memory_order_relaxed);
}

// What a signal's default action does, and what follows its action.
constexpr std::int32_t DEFAULT_TERMINATES = 0;  // 0 and 1 act alike
constexpr std::int32_t DEFAULT_IGNORES = 2;
constexpr std::int32_t AFTER_TERMINATES = 0;  // 1 and 2: delivery returns

struct signal_table_row {
  std::uint8_t supported;
  const char* name;
  std::int32_t default_action;
  std::int32_t after_action;
};
extern const signal_table_row signal_table[SIGNAL_LIMIT + 1];

// True for a number that calls may raise, send, catch and block.
inline bool signal_is_valid(std::uint32_t sig) {
  return sig >= 1 && sig <= SIGNAL_LIMIT && signal_table[sig].supported == 1;
}

}  // namespace tarnwell

// One block in every thread record.  Only the owner writes `blocked` and the
// actions; other threads set bits of `pending`, always by an atomic
// read-modify-write, so that no bit is lost to a concurrent clear.
struct signal_state {
  std::atomic<std::uint32_t> blocked;
  std::atomic<std::uint32_t> pending;
  signal_action actions[tarnwell::SIGNAL_LIMIT + 1];
};

namespace tarnwell {

// Takes the action of every pending signal the owner does not block, lowest
// number first, rescanning from 1 after each delivery.  Runs on the owner.
void deliver_pending_signals(signal_state* state);
// Takes the action of one signal whether or not it is blocked.  -1 for a
// number above 28, else 0; does not return when the action ends the process.
int deliver_signal(signal_state* state, std::uint32_t sig);
// Ends the process because of sig: report, walk and wake the other
// threads, result code 3.
[[noreturn]] void terminate_by_signal(int sig);
// The C runtime's handler of every supported signal.
void crt_signal_catcher(int sig);
// Resets the calling thread's signal state and installs the catcher (the
// body of pthread_init).
void signal_state_init();

// Cancels the blocked socket call on one handle; 0 when it did.
using socket_cancel_fn = std::int32_t (*)(std::uint32_t handle);
extern std::atomic<socket_cancel_fn> socket_cancel_hook;
std::int32_t socket_cancel_default(std::uint32_t handle);

}  // namespace tarnwell
