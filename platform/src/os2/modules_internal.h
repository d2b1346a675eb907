// Module loading: the pieces shared by the module units and fork.
#pragma once

#include <string>

#include <platform/os2.h>

namespace platform {

// What loading one module on the host came to.
struct host_load {
  void* library = nullptr;  // the host loader's handle, or null
  os2::APIRET result = os2::NO_ERROR;
  std::string failing_object;  // a dependency that made the load fail
};

// Finds and loads the host library for an OS/2 module name (see os2.h for
// the rule), resolving every symbol at once.
host_load load_host_library(const char* module_name);

// fork copies the module table: it must not be half-changed then.
void lock_module_table_for_fork();
void unlock_module_table_after_fork();

}  // namespace platform
