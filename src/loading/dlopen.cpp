// dlopen: loads a module through the system's module loader.
#include <platform/crt.h>

#include "export.h"
#include "loading/module_loading.h"

namespace tarnwell {
namespace {

int error_of_load(os2::APIRET result) {
  switch (result) {
    case os2::ERROR_FILE_NOT_FOUND:
    case os2::ERROR_PATH_NOT_FOUND:
    case os2::ERROR_NOT_DOS_DISK:
      return crt::err::noent;
    case os2::ERROR_TOO_MANY_OPEN_FILES:
      return crt::err::nfile;
    case os2::ERROR_ACCESS_DENIED:
      return crt::err::acces;
    case os2::ERROR_NOT_ENOUGH_MEMORY:
      return crt::err::nomem;
    case os2::ERROR_SHARING_VIOLATION:
    case os2::ERROR_LOCK_VIOLATION:
    case os2::ERROR_SHARING_BUFFER_EXCEEDED:
    case os2::ERROR_DRIVE_LOCKED:
      return crt::err::busy;
    case os2::ERROR_INTERRUPT:
      return crt::err::intr;
    case os2::ERROR_INVALID_NAME:
      return crt::err::nametoolong;
    default:
      return crt::err::noexec;
  }
}

void* open_module(const char* name) {
  thread_record* record = self();
  char failure_name[MODULE_NAME_LENGTH + 1];
  failure_name[0] = '\0';
  os2::HMODULE module = 0;
  const os2::APIRET result = os2::DosLoadModule(failure_name, MODULE_NAME_LENGTH, name, &module);
  if (result == os2::NO_ERROR) return handle_of(module);
  const int error = error_of_load(result);
  crt::set_errno(error);
  // The system names the object that made the load fail when it was not
  // the module itself (a dependency, say); otherwise the caller's name says
  // it best.
  if (failure_name[0] != '\0') {
    write_module_message(record, "error %d loading module \"%s\"", error, failure_name);
  } else {
    write_module_message(record, "error %d opening module \"%s\"", error, printable(name));
  }
  return nullptr;
}

}  // namespace
}  // namespace tarnwell

extern "C" void* tarnwell_dlopen(const char* name, int) { return tarnwell::open_module(name); }
