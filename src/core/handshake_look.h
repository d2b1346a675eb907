// The creator's look at the handshake before it sleeps on it.
//
// A new thread usually posts its handshake within a few tens of
// microseconds.  A creator that went to sleep at once would then wait for
// the host to wake it, which on a virtual machine costs as much again as
// the whole start-up, because its processor has gone idle meanwhile.  So
// the creator first gives its time slice away, again and again, until the
// post has come or a short while has gone by; giving the slice away also
// lets a new thread that shares the creator's processor run first.  The
// wait through the hook still follows, and is the handshake itself: after
// a post seen here it returns at once.
//
// On a machine whose processors are all busy, giving the slice away hands
// it to a busy thread for as long as the host's scheduler likes, which
// costs far more than the sleep.  A look that did not pay off makes the
// next creations skip theirs, twice as many after each failure in a row.
#pragma once

#include <atomic>

namespace tarnwell {

// Returns once `posted` is set or the look has run out; the caller waits
// for the handshake as it would have without the look.
void await_post_briefly(const std::atomic<bool>& posted);

}  // namespace tarnwell
