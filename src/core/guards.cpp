// The guards' out-of-line part: finding the record to count in.
#include "core/guards.h"

#include "core/thread_record.h"

namespace tarnwell {

thread_record* guarded_record() {
  thread_record* record = current_record();
  if (record == nullptr) [[unlikely]]
    record = self();
  return record;
}

}  // namespace tarnwell
