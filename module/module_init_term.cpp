// The module's initialisation and termination, once for each process that
// loads the library.  The module has no static constructors or destructors,
// so the lists handed to the C runtime are empty; nothing of the thread
// library is set up here: the first call of thread 1 adopts it.
#include <cstdint>

#include <platform/crt.h>
#include <platform/crt_module.h>

#include "core/module_state.h"

namespace tarnwell {
namespace {

constexpr std::uint32_t FLAG_LOAD = 0;  // a process loads the module
constexpr std::uint32_t FLAG_FREE = 1;  // a process frees the module or ends
constexpr std::uint32_t INIT_TERM_SUCCEEDED = 1;
constexpr std::uint32_t INIT_TERM_FAILED = 0;

constexpr crt::list_routine no_routines[] = {nullptr};

// Once-per-process guards, in the module's data.
bool constructors_run = false;
bool destructors_run = false;

}  // namespace

std::uint32_t module_init_term(std::uint32_t /*module_handle*/, std::uint32_t flag) {
  switch (flag) {
    case FLAG_LOAD:
      if (crt::crt_init() != 0) return INIT_TERM_FAILED;
      if (!constructors_run) {
        constructors_run = true;
        // The host's loader has registered the module's unwind tables.
        crt::eh_frame_init(nullptr);
        crt::ctordtor_init(no_routines);
      }
      return INIT_TERM_SUCCEEDED;
    case FLAG_FREE:
      // The C runtime's own termination is not called: the C runtime stays
      // in use by the application after this module has gone.
      if (!destructors_run) {
        destructors_run = true;
        crt::ctordtor_term(no_routines);
      }
      return INIT_TERM_SUCCEEDED;
    default:
      return INIT_TERM_FAILED;
  }
}

namespace {

// The host's loader knows no handle for the module itself, and the routine
// reads none.
constexpr std::uint32_t NO_MODULE_HANDLE = 0;

// The module's entry points, run by the host's loader at load and at unload
// or process end.  The OS/2 loader refuses a module whose initialisation
// answers 0; this one cannot, so the module says why it is unusable and
// refuses every later call of the thread library.
__attribute__((constructor)) void module_loaded() {
  if (module_init_term(NO_MODULE_HANDLE, FLAG_LOAD) == INIT_TERM_SUCCEEDED) return;
  crt::fprintf_stderr(
      "TARNWELL: the C runtime could not be initialised; the library is unusable\n");
  refuse_calls();
}

__attribute__((destructor)) void module_freed() { module_init_term(NO_MODULE_HANDLE, FLAG_FREE); }

}  // namespace
}  // namespace tarnwell
