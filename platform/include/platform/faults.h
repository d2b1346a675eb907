// Test-only fault injection at the platform boundary.  The thread library
// has no test switches of its own: tests make the platform answer as a real
// system would under pressure, and watch what the library does with it.
#pragma once

// The platform library is built with hidden visibility; its interface is
// what it exports.
#pragma GCC visibility push(default)

namespace platform::faults {

enum class fault {
  allocation,                // crt::malloc answers null
  event_semaphore_creation,  // DosCreateEventSem answers ERROR_TOO_MANY_SEMAPHORES
  mutex_semaphore_creation,  // DosCreateMutexSem answers ERROR_TOO_MANY_SEMAPHORES
  thread_creation,           // crt::begin_thread answers -1
  crt_init,                  // the C runtime's initialisation reports failure
  thread_table_growth,       // the thread-id table finds no memory to grow
  // File record locks.
  file_lock_table_full,      // DosSetFileLocks answers ERROR_SHARING_BUFFER_EXCEEDED
  shared_locks_unsupported,  // a shared DosSetFileLocks request answers
                             // ERROR_READ_LOCKS_NOT_SUPPORTED (counts only those)
  handle_table_entry,        // crt::fd_init answers null: the new handle has no entry
  host_id,                   // crt::gethostid fails, errno ENOSYS
};

// The next `count` calls of that kind fail; 0 turns the fault off again.
void fail_next(fault kind, unsigned count);
// DosLoadModule answers ERROR_FILE_NOT_FOUND for this module name (null shows
// every module again).
void hide_module(const char* module_name);
// Makes the platform's thread-id table just large enough for the ids handed
// out so far, so that the threads started next must grow it.
void shrink_thread_table();
// The next host look-up entry of the resolver (crt::gethostbyname,
// crt::gethostbyaddr) fails with errno set to crt_errno, once; 0 turns it
// off again.
void fail_next_host_lookup(int crt_errno);
// Turns every fault off.
void reset();

}  // namespace platform::faults

#pragma GCC visibility pop
