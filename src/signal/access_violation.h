// Access violations in created threads, turned into the thread's SIGSEGV.
#pragma once

#include <platform/os2.h>

namespace tarnwell {

// The OS/2 exception handler that every thread made by pthread_create
// registers at its start.  Sends an access violation on to
// segv_continuation; passes every other exception and every unwind on.
os2::ULONG access_violation_handler(os2::exception_report* report,
                                    os2::exception_registration* registration,
                                    os2::context_record* context, void* dispatcher_context);

}  // namespace tarnwell
