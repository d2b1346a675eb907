// dlclose: the system's own answer is the result; errno and the thread's
// message are not touched.
#include "export.h"
#include "loading/module_loading.h"

extern "C" int tarnwell_dlclose(void* module) {
  tarnwell::initial_thread_check();
  return static_cast<int>(os2::DosFreeModule(tarnwell::module_of(module)));
}
