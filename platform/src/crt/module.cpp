// A module's constructor and destructor lists, its exception frames, and
// keeping a module loaded.
#include <dlfcn.h>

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

// Opening the module once more with RTLD_NODELETE marks it for the host's
// loader; the extra reference is never closed, on purpose.
void keep_module_loaded(const void* address) {
  Dl_info image;
  if (dladdr(address, &image) == 0 || image.dli_fname == nullptr || image.dli_fname[0] == '\0')
    return;
  dlopen(image.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace crt
