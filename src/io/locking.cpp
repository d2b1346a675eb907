// _locking (also exported as locking): locks or unlocks bytes from the
// handle's current position.
#include <cstdint>

#include <platform/crt.h>

#include "export.h"
#include "io/file_locks.h"

namespace tarnwell {
namespace {

enum locking_mode : unsigned { LOCKING_SHARED = 0, LOCKING_EXCLUSIVE = 1, LOCKING_UNLOCK = 2 };

bool fits_range(long value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

int locking(int handle, int mode, long length) {
  thread_record* record = self();
  const auto kind = static_cast<unsigned>(mode);
  if (kind > LOCKING_UNLOCK) return fail_with(crt::err::inval);
  const long position = crt::lseek(handle, 0, crt::seek_origin::current);
  if (position == -1) return -1;
  // The lock ranges are 32 bits wide: a position or length beyond them
  // would lock other bytes than asked for.
  if (!fits_range(position) || !fits_range(length)) return fail_with(crt::err::inval);
  const os2::FILELOCK range =
      lock_range(static_cast<os2::LONG>(position), static_cast<os2::LONG>(length));
  lock_request request{};
  if (kind == LOCKING_UNLOCK) {
    request.unlock = range;
  } else {
    request.lock = range;
    request.flags = kind == LOCKING_SHARED ? os2::LOCK_SHARED : 0;
    request.waits = true;
  }
  return perform_lock_request(record, static_cast<os2::HFILE>(handle), request);
}

}  // namespace tarnwell

extern "C" int tarnwell__locking(int handle, int mode, long length) {
  return tarnwell::locking(handle, mode, length);
}
TARNWELL_ALIAS(tarnwell__locking, locking);
