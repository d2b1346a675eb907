// For the thread library: work of its own around every fork of the process,
// the host's fork as well as the C runtime's.  The child of a fork has only
// the thread that forked, so a lock that another thread held at that moment
// would stay held there for good; the library hands the platform what it
// must take before the fork and give back after it.
//
// prepare runs in the forking thread before the platform takes its own
// locks, and in_parent and in_child after it has let them go again (in the
// child, after it has forgotten the other threads): between prepare and
// either of the others the thread may use any platform call.  Any of the
// three may be null.  Sets run
// their prepare in the reverse order of registration and the other two in
// its order, so that a set added later is taken inside the earlier ones.
#pragma once

#pragma GCC visibility push(default)

namespace platform {

struct fork_handlers {
  void (*prepare)();
  void (*in_parent)();
  void (*in_child)();
};

// False when no more sets can be taken (there is room for a few).  Safe
// from any thread at any time; a fork that runs meanwhile may miss the set.
bool add_fork_handlers(const fork_handlers& handlers);

}  // namespace platform

#pragma GCC visibility pop
