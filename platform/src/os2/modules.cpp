// DosLoadModule, DosQueryProcAddr, DosQueryModuleName and DosFreeModule
// over the host loader.  Module handles are 32-bit numbers of our own: a
// table slot and the slot's generation, so that a freed handle, or a
// number that was never a handle, is told apart from a live one.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/errno_kept.h"
#include "host/faults_internal.h"
#include "os2/modules_internal.h"

namespace platform {
namespace {

using os2::APIRET;
using os2::HMODULE;

constexpr std::uint32_t slot_bits = 16;
constexpr std::uint32_t slot_mask = (1u << slot_bits) - 1;
constexpr std::uint32_t generation_limit = 1u << (32 - slot_bits);
constexpr std::size_t module_capacity = 4096;
// Generation 0 is never handed out, so small numbers are never handles.
constexpr std::uint32_t first_generation = 1;

struct module_slot {
  void* library;
  // DosLoadModule calls not yet matched by DosFreeModule; each holds one
  // reference of the host loader.
  std::uint32_t uses;
  std::uint32_t generation;
};

std::mutex table_lock;
module_slot slots[module_capacity];

HMODULE handle_of(std::size_t index) {
  return (slots[index].generation << slot_bits) | static_cast<std::uint32_t>(index + 1);
}

// The slot of a live handle, or null.  Called with the table locked.
module_slot* slot_of(HMODULE module) {
  const std::uint32_t number = module & slot_mask;
  if (number == 0 || number > module_capacity) return nullptr;
  module_slot* slot = &slots[number - 1];
  if (slot->uses == 0 || slot->generation != (module >> slot_bits)) return nullptr;
  return slot;
}

// Loading a module that is loaded already answers its handle again, as
// OS/2 does.
APIRET register_library(void* library, HMODULE* module) {
  std::lock_guard<std::mutex> hold(table_lock);
  module_slot* free_slot = nullptr;
  for (std::size_t index = 0; index < module_capacity; ++index) {
    module_slot& slot = slots[index];
    if (slot.uses != 0 && slot.library == library) {
      ++slot.uses;
      *module = handle_of(index);
      return os2::NO_ERROR;
    }
    if (slot.uses == 0 && free_slot == nullptr) free_slot = &slot;
  }
  if (free_slot == nullptr) return os2::ERROR_NOT_ENOUGH_MEMORY;
  if (free_slot->generation == 0) free_slot->generation = first_generation;
  free_slot->library = library;
  free_slot->uses = 1;
  *module = handle_of(static_cast<std::size_t>(free_slot - slots));
  return os2::NO_ERROR;
}

void copy_truncated(char* buffer, std::size_t capacity, const char* text) {
  if (buffer == nullptr || capacity == 0) return;
  const std::size_t length = std::min(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

bool is_hidden(const char* module_name) {
  const char* hidden = faults::hidden_module();
  return hidden != nullptr && module_name != nullptr && strcasecmp(hidden, module_name) == 0;
}

link_map* link_map_of(void* library) {
  link_map* map = nullptr;
  return dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// True when the address lies in the module itself, not in a library that
// the module merely depends on.
bool defined_in(void* address, link_map* module_map) {
  Dl_info info;
  link_map* defining_map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&defining_map), RTLD_DL_LINKMAP) == 0) {
    return false;
  }
  return defining_map == module_map;
}

std::string full_path_of(link_map* map) {
  std::string path = map != nullptr && map->l_name != nullptr ? map->l_name : "";
  if (path.empty()) {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) path.assign(program, static_cast<std::size_t>(length));
  }
  char resolved[PATH_MAX];
  if (!path.empty() && realpath(path.c_str(), resolved) != nullptr) path = resolved;
  return path;
}

}  // namespace

void lock_module_table_for_fork() { table_lock.lock(); }
void unlock_module_table_after_fork() { table_lock.unlock(); }

}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosLoadModule(char* failure_name, ULONG failure_name_length, const char* module_name,
                     HMODULE* module) {
  const errno_kept application_errno;
  copy_truncated(failure_name, failure_name_length, "");
  if (module == nullptr) return ERROR_INVALID_PARAMETER;
  *module = 0;
  if (is_hidden(module_name)) return ERROR_FILE_NOT_FOUND;
  const host_load load = load_host_library(module_name);
  if (load.library == nullptr) {
    copy_truncated(failure_name, failure_name_length, load.failing_object.c_str());
    return load.result;
  }
  const APIRET result = register_library(load.library, module);
  if (result != NO_ERROR) dlclose(load.library);
  return result;
}

APIRET DosQueryProcAddr(HMODULE module, ULONG ordinal, const char* name, PFN* address) {
  const errno_kept application_errno;
  if (address == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(table_lock);
  module_slot* slot = slot_of(module);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  // The host keeps no export ordinals: only look-up by name exists.
  if (ordinal != 0) return ERROR_INVALID_ORDINAL;
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  dlerror();
  void* found = dlsym(slot->library, name);
  if (found == nullptr || !defined_in(found, link_map_of(slot->library))) {
    return ERROR_PROC_NOT_FOUND;
  }
  *address = reinterpret_cast<PFN>(found);
  return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE module, ULONG buffer_length, char* buffer) {
  const errno_kept application_errno;
  if (buffer == nullptr || buffer_length == 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(table_lock);
  module_slot* slot = slot_of(module);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  copy_truncated(buffer, buffer_length, full_path_of(link_map_of(slot->library)).c_str());
  return NO_ERROR;
}

APIRET DosFreeModule(HMODULE module) {
  const errno_kept application_errno;
  void* library = nullptr;
  {
    std::lock_guard<std::mutex> hold(table_lock);
    module_slot* slot = slot_of(module);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    library = slot->library;
    if (--slot->uses == 0) {
      slot->library = nullptr;
      slot->generation = (slot->generation + 1) % generation_limit;
      if (slot->generation == 0) slot->generation = first_generation;
    }
  }
  // Outside the lock: the module's destructors may free modules themselves.
  dlclose(library);
  return NO_ERROR;
}

}  // namespace os2
