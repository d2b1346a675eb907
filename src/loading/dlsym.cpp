// dlsym: finds a procedure of a loaded module by name.
#include <platform/crt.h>

#include "export.h"
#include "loading/module_loading.h"

namespace tarnwell {
namespace {

// Asks the system for the address by name and returns it, leaving the thread's earlier message in
// place; a failure returns null with errno set and the reason in the caller's record, where
// dlerror reads it.
void* find_procedure(void* handle, const char* name) {
  thread_record* record = self();
  const os2::HMODULE module = module_of(handle);
  os2::PFN procedure = nullptr;
  const os2::APIRET result = os2::DosQueryProcAddr(module, 0, name, &procedure);
  if (result == os2::NO_ERROR) return reinterpret_cast<void*>(procedure);
  if (result == os2::ERROR_INVALID_HANDLE) {
    write_module_message(record, "invalid module handle %d",
                         static_cast<int>(reinterpret_cast<std::uintptr_t>(handle)));
    crt::set_errno(crt::err::inval);
    return nullptr;
  }
  char module_name[MODULE_NAME_LENGTH + 1];
  // Starts as an empty string because the query's result is not checked: if it writes nothing, the
  // message still formats a terminated name.
  module_name[0] = '\0';
  os2::DosQueryModuleName(module, MODULE_NAME_LENGTH, module_name);
  write_module_message(record, "no function \"%s\" in module \"%s\"", printable(name), module_name);
  // Set after the message is written, so formatting cannot disturb the errno the caller sees.
  crt::set_errno(crt::err::nosys);
  return nullptr;
}

}  // namespace
}  // namespace tarnwell

extern "C" void* tarnwell_dlsym(void* module, const char* name) {
  return tarnwell::find_procedure(module, name);
}
