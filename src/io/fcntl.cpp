// _fcntl: the lock commands are made here, where a waiting lock can be
// interrupted; the others go to the C runtime's own _fcntl.
#include <cstdarg>
#include <cstddef>

#include <platform/crt.h>

#include "export.h"
#include "io/file_locks.h"

namespace tarnwell {
namespace {

// The lock record of the C runtime is 12 bytes on every host, and the
// platform's copy of it is laid out alike, so one is read as the other
// field by field.
static_assert(sizeof(tw_flock) == 12 && alignof(tw_flock) == 4);
static_assert(offsetof(tw_flock, l_type) == 0 && offsetof(tw_flock, l_whence) == 2);
static_assert(offsetof(tw_flock, l_start) == 4 && offsetof(tw_flock, l_len) == 8);
static_assert(sizeof(crt::lock_description) == sizeof(tw_flock));
static_assert(offsetof(crt::lock_description, start) == offsetof(tw_flock, l_start));
static_assert(offsetof(crt::lock_description, length) == offsetof(tw_flock, l_len));

int set_lock(thread_record* record, int handle, const tw_flock* description, bool waits) {
  if (description == nullptr) return fail_with(crt::err::inval);
  // The start always counts from the beginning of the file.
  const os2::FILELOCK range = lock_range(description->l_start, description->l_len);
  lock_request request{};
  switch (description->l_type) {
    case crt::lock_type::unlock:
      request.unlock = range;
      break;
    case crt::lock_type::shared:
    case crt::lock_type::exclusive:
      request.lock = range;
      request.flags = description->l_type == crt::lock_type::shared ? os2::LOCK_SHARED : 0;
      request.waits = waits;
      break;
    default:
      return fail_with(crt::err::inval);
  }
  return perform_lock_request(record, static_cast<os2::HFILE>(handle), request);
}

// The application's record and the C runtime's have one layout but are
// types of their own: the query goes through a copy.
int query_lock(int handle, tw_flock* description) {
  if (description == nullptr) return crt::fcntl(handle, crt::fcntl_cmd::getlk, nullptr);
  crt::lock_description query{description->l_type, description->l_whence, description->l_start,
                              description->l_len};
  const int result = crt::fcntl(handle, crt::fcntl_cmd::getlk, &query);
  if (result == 0) *description = tw_flock{query.type, query.whence, query.start, query.length};
  return result;
}

// The argument is read as the command's own type: none (the two queries
// of flags take none), an int, or a lock record.
int file_control(thread_record* record, int handle, int command, va_list arguments) {
  switch (command) {
    case crt::fcntl_cmd::getfd:
    case crt::fcntl_cmd::getfl:
      return crt::fcntl(handle, command);
    case crt::fcntl_cmd::setfd:
    case crt::fcntl_cmd::setfl:
      return crt::fcntl(handle, command, va_arg(arguments, int));
    case crt::fcntl_cmd::getlk:
      return query_lock(handle, va_arg(arguments, tw_flock*));
    case crt::fcntl_cmd::setlk:
      return set_lock(record, handle, va_arg(arguments, const tw_flock*), false);
    case crt::fcntl_cmd::setlkw:
      return set_lock(record, handle, va_arg(arguments, const tw_flock*), true);
    default:
      return fail_with(crt::err::inval);
  }
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell__fcntl(int handle, int command, ...) {
  thread_record* record = tarnwell::self();
  va_list arguments;
  va_start(arguments, command);
  const int result = tarnwell::file_control(record, handle, command, arguments);
  va_end(arguments);
  return result;
}
