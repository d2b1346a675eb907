// The one skeleton of the handle and socket calls that a signal can cut
// short: the caller's record says what it is blocked in for exactly as long
// as the C runtime's call runs, and an interrupted call delivers the
// caller's pending signals before it reports EINTR.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <platform/crt.h>
#include <platform/socket_call_announce.h>

#include "core/thread_record.h"
#include "signal/signal_calls.h"

namespace tarnwell {

// Where each call records itself, for inspection with a debugger.
struct wait_site {
  std::uint32_t state;
  const char* unit;
  std::int32_t line;
};
inline constexpr wait_site READ_SITE{THREAD_INPUT_WAIT, MODULE_READ, 24};
inline constexpr wait_site RECV_SITE{THREAD_INPUT_WAIT, MODULE_READ, 48};
inline constexpr wait_site RECVFROM_SITE{THREAD_INPUT_WAIT, MODULE_READ, 67};
inline constexpr wait_site ACCEPT_SITE{THREAD_INPUT_WAIT, MODULE_READ, 86};
inline constexpr wait_site WRITE_SITE{THREAD_OUTPUT_WAIT, MODULE_WRITE, 24};
inline constexpr wait_site SEND_SITE{THREAD_OUTPUT_WAIT, MODULE_WRITE, 48};
inline constexpr wait_site SENDTO_SITE{THREAD_OUTPUT_WAIT, MODULE_WRITE, 67};
inline constexpr wait_site CONNECT_SITE{THREAD_OUTPUT_WAIT, MODULE_WRITE, 86};

// The interrupted path, out of line: delivers what is pending and not
// blocked, then reports -1 with EINTR whatever a handler left in errno.
long interrupted_call(thread_record* record);

// A signal the thread does not block is pending for it.
inline bool deliverable_signal_pending(const thread_record* record) {
  const ::signal_state& signals = record->signal_state;
  return (signals.pending.load(std::memory_order_seq_cst) &
          ~signals.blocked.load(std::memory_order_relaxed)) != 0;
}

// Runs call() as a blocking call on handle.  The state is stored last, so
// that a signal sender that sees the waiting state also sees the handle,
// and the call already announced to the platform: a cancel that comes
// before the C runtime's call has begun still ends that call.
//
// A sender that made its signal pending before the state was stored
// cancelled nothing.  The sender sets its bit before it reads the state,
// and this thread stores the state before it reads the bits, so at least
// one of the two sees the other: the call then cancels itself.  Cancelled
// before it began, the call still completes if it can do so at once, and
// does not wait.
template <typename Call>
inline long interruptible(const wait_site& site, int handle, Call call) {
  thread_record* const record = self();
  record->wait_object.store(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(handle)),
                            std::memory_order_relaxed);
  record->wait_line = site.line;
  record->wait_file = site.unit;
  const platform::announced_socket_call announced = platform::announce_socket_call(handle);
  // Release: whatever this thread delivered before the call is seen by a
  // sender that reads this word (cancel_socket_wait).
  record->socket_call.store(announced.announced, std::memory_order_release);
  record->state.store(site.state, std::memory_order_seq_cst);
  if (deliverable_signal_pending(record)) [[unlikely]] {
    cancel_socket_wait(record, 0);
  }
  const long result = call();
  record->state.store(THREAD_RUNNING, std::memory_order_release);
  // A cancel answered for a call that ended without waiting: its sender
  // left the signal to the call's EINTR, so the next safe point takes it.
  if (platform::withdraw_socket_call(announced)) [[unlikely]] {
    record->delivery_pending.fetch_add(1, std::memory_order_relaxed);
  }
  if (result != -1) [[likely]]
    return result;
  if (*crt::errno_location() != crt::err::intr) return -1;
  return interrupted_call(record);
}

// The six words of a receive-from or send-to, in the C runtime's order:
// handle, buffer, length, flags, address, and the address length (or, for a
// receive, where to store it).
struct transfer_words {
  std::uintptr_t word[crt::TRANSFER_WORDS];
};
// Six address-wide words: the C runtime's six 32-bit words on a 32-bit
// host, and room for a 64-bit host's buffer addresses on a 64-bit one.
static_assert(crt::TRANSFER_WORDS == 6);
static_assert(sizeof(transfer_words) == 6 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(transfer_words) == 24);
inline transfer_words make_transfer_words(int socket, const void* buffer, std::size_t length,
                                          int flags, const void* address,
                                          std::uintptr_t address_length) {
  return {{static_cast<std::uintptr_t>(static_cast<std::uint32_t>(socket)),
           reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uintptr_t>(length),
           static_cast<std::uintptr_t>(static_cast<std::uint32_t>(flags)),
           reinterpret_cast<std::uintptr_t>(address), address_length}};
}

}  // namespace tarnwell
