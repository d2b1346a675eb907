#include <cstdarg>

#include <platform/crt.h>

#include "loading/module_loading.h"

namespace tarnwell {

// A message longer than the field is cut to its size less the terminating
// zero: a long procedure or module name must never run past the record.
// It is made apart and then copied, since a name in it may be the thread's
// previous message itself.
void write_module_message(thread_record* record, const char* format, ...) {
  char text[sizeof record->dlerror_text];
  va_list arguments;
  va_start(arguments, format);
  crt::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  crt::memcpy(record->dlerror_text, text, sizeof text);
}

}  // namespace tarnwell
