// The block that select shares with its polling thread, and the handshake
// over it.
//
// Who owns the block is decided by one compare-and-swap on status, made by
// whichever side is done first:
//   POLLING -> PUBLISHING  the polling thread has a result, and the caller
//                          still waits: it writes the caller's sets, stores
//                          the result, posts the event and moves to
//                          FINISHED; the caller frees the block.
//   POLLING -> ABANDONED   the caller stopped waiting first: it never looks
//                          at the block again, and the polling thread,
//                          which sees the move, frees it.
// The caller's sets are written only under PUBLISHING, so never after the
// caller gave up on them, and never read by the polling thread at all: the
// caller copies them into the block before the thread starts, since a
// zero time-out can abandon the request before the thread's first round.
// Each side frees only after it has seen the other's last word.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <platform/crt.h>
#include <platform/os2.h>

namespace tarnwell {

enum select_status : std::uint32_t {
  SELECT_POLLING = 0,
  SELECT_PUBLISHING = 1,
  SELECT_ABANDONED = 2,
  SELECT_FINISHED = 3,
};

struct select_request {
  std::int32_t handle_count;
  // The caller's sets, where a result is published.
  std::uint32_t has_read_set;
  crt::handle_set* read_set;
  std::uint32_t has_write_set;
  crt::handle_set* write_set;
  std::uint32_t has_except_set;
  crt::handle_set* except_set;
  // What the caller asked for, copied whole when the request was made.
  crt::handle_set asked_read;
  crt::handle_set asked_write;
  crt::handle_set asked_except;
  std::uint32_t has_timeout;
  std::int64_t timeout_seconds;
  std::int64_t timeout_microseconds;
  // The caller's private event semaphore; 0 once the caller stopped waiting.
  std::atomic<os2::HEV> event;
  // Valid once status is SELECT_FINISHED.
  std::int32_t result;
  std::int32_t error;
  std::atomic<std::uint32_t> status;
};

// The block's layout on each width, so that a change to a field's width or
// place shows on both hosts: addresses are the only fields that differ.
constexpr bool WIDE_ADDRESSES = sizeof(void*) == 8;
static_assert(offsetof(select_request, handle_count) == 0);
static_assert(offsetof(select_request, read_set) == 8);
static_assert(offsetof(select_request, write_set) == (WIDE_ADDRESSES ? 24 : 16));
static_assert(offsetof(select_request, except_set) == (WIDE_ADDRESSES ? 40 : 24));
static_assert(offsetof(select_request, asked_read) == (WIDE_ADDRESSES ? 48 : 28));
static_assert(offsetof(select_request, timeout_seconds) == (WIDE_ADDRESSES ? 440 : 416));
static_assert(offsetof(select_request, event) == (WIDE_ADDRESSES ? 456 : 432));
static_assert(offsetof(select_request, status) == (WIDE_ADDRESSES ? 468 : 444));
static_assert(sizeof(select_request) == (WIDE_ADDRESSES ? 472 : 448));
// The event handle is a 32-bit number, as the status is.
static_assert(std::is_same_v<os2::HEV, std::uint32_t> &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// One side's claim of the block; true when it won.
inline bool claim_request(select_request* request, select_status claim) {
  std::uint32_t expected = SELECT_POLLING;
  return request->status.compare_exchange_strong(expected, claim, std::memory_order_acq_rel,
                                                 std::memory_order_acquire);
}

// The polling thread's start routine: a bare C runtime thread with no
// record, which polls until it has a result or the caller stops waiting.
void select_poll_thread(void* request);

}  // namespace tarnwell
