// A module's constructor and destructor lists and its exception frames.
#include <platform/crt_module.h>

namespace crt {
namespace {

void run_list(const list_routine* list) {
  if (list == nullptr) return;
  for (; *list != nullptr; ++list) (*list)();
}

}  // namespace

// The host's dynamic loader registers every module's unwind tables when it
// maps the module, so there is nothing left to register here.
void eh_frame_init(const void* /*frames*/) {}

void ctordtor_init(const list_routine* constructors) { run_list(constructors); }

void ctordtor_term(const list_routine* destructors) { run_list(destructors); }

}  // namespace crt
