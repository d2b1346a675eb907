// For the thread library: the section in which it changes its lists of
// threads.  One thread at a time holds it, and the other threads run on
// meanwhile; only another thread entering the section waits.
//
// The holder is neither stopped (DosSuspendThread, DosEnterCritSec) nor
// killed before it leaves: a stop or kill that arrives meanwhile is carried
// out when it leaves.  Otherwise a holder suspended by another thread would
// keep every thread creation and exit of the process waiting until its
// resume, and a killed one would keep them waiting for good.  That holds
// only while the holder waits for nothing inside: a thread waiting in a
// platform call counts as stopped.
//
// The section does not hold off the caller's C runtime signals: a caller
// whose handlers may enter the section again holds them off itself
// (DosEnterMustComplete), since the section does not nest.
#pragma once

#pragma GCC visibility push(default)

namespace platform {

void enter_registry_section();
void leave_registry_section();

}  // namespace platform

#pragma GCC visibility pop
