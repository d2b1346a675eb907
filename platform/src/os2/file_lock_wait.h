// A host record-lock wait with a time limit.  The host has no timed form of
// its waiting lock command, so a timer aimed at the waiting thread alone
// interrupts it.  Under valgrind, which runs the waiting command with its
// one lock held and every signal held back, the wait polls instead.
#pragma once

struct flock;

namespace platform {

// Waits in the host's open-file-description lock command for `request` on
// fd, for at most timeout_ms milliseconds (more than 0).  Answers 0 when the
// lock was granted, or -1 with the host's errno: ETIMEDOUT when the time
// ran out, EINTR when some other signal interrupted the wait, ENOLCK when
// no timer could be made.  When it returns, the timer is gone and none of
// its signals is pending.
// Under valgrind, timeout_ms may also be os2::SEM_INDEFINITE_WAIT.
int wait_for_host_lock(int fd, struct flock* request, unsigned timeout_ms);

// True when the host's waiting lock command would stop the whole process
// until the lock comes (the program runs under valgrind): every wait must
// then go through wait_for_host_lock, the indefinite one too.
bool host_lock_wait_stalls_process();

}  // namespace platform
