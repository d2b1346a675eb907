// Sanitizer settings for every test program of the sanitizer build.
//
// The library keeps thread records for the life of the process by design,
// so leak reports are not faults.  The platform handles processor faults
// itself, so the sanitizer must leave those signals alone.  The tests
// preload libtarnwell ahead of the sanitizer runtime (see CMakeLists.txt),
// so the runtime is not first in the load order, on purpose.
extern "C" const char* __asan_default_options() {
  return "verify_asan_link_order=0:detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
         "handle_sigill=0:allow_user_segv_handler=1:handle_abort=0";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// ThreadSanitizer: any report fails the test; the platform handles
// processor faults itself, as above.
extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
