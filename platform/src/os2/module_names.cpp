// How an OS/2 module name finds a host shared library, and what the host
// loader's complaints mean in OS/2 result codes.
//
// A name without a path or an extension ("SO32DLL") is an OS/2 module name.
// It is looked for as lib<NAME>.so, spelled as given and then in lower case
// (OS/2 module names ignore case, host file names do not): first in the
// program's own directory, then in the platform library's own directory
// (where an installation puts the modules that come with the library, such
// as SO32DLL), then on the host loader's usual path.  Any other name goes
// to the host loader as it is.  The platform library calls the loader, so
// the program's own run path is not searched, and the loader's choice of
// run path by its caller cannot be relied on (a sanitizer's wrapper of
// dlopen becomes the caller): the two directories are searched by name.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "os2/modules_internal.h"

namespace platform {
namespace {

constexpr const char host_library_prefix[] = "lib";
constexpr const char host_library_suffix[] = ".so";
constexpr const char object_separator[] = ": ";

bool is_os2_module_name(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('.') == std::string::npos;
}

std::string program_directory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::string platform_library_directory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&load_host_library), &info) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  const std::string library(info.dli_fname);
  const std::size_t slash = library.rfind('/');
  return slash == std::string::npos ? "." : library.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool mentions(const std::string& text, const char* phrase) {
  return text.find(phrase) != std::string::npos;
}

// The host loader reports "<object>: <what went wrong>[: <system error>]".
// The object is the one that failed: the module itself, or a library it
// needs.
host_load failure_of(const char* report, const std::string& target) {
  const std::string text = report != nullptr ? report : "";
  const std::size_t split = text.find(object_separator);
  const std::string object = split == std::string::npos ? target : text.substr(0, split);
  const std::string problem = split == std::string::npos ? text : text.substr(split);

  host_load load;
  if (object != target) load.failing_object = object;
  if (mentions(problem, "No such file or directory")) {
    const bool directory_missing = load.failing_object.empty() &&
                                   target.find('/') != std::string::npos &&
                                   !exists(parent_directory(target));
    load.result = directory_missing ? os2::ERROR_PATH_NOT_FOUND : os2::ERROR_FILE_NOT_FOUND;
  } else if (mentions(problem, "Not a directory")) {
    load.result = os2::ERROR_PATH_NOT_FOUND;
  } else if (mentions(problem, "Permission denied") || mentions(problem, "Is a directory")) {
    load.result = os2::ERROR_ACCESS_DENIED;
  } else if (mentions(problem, "File name too long")) {
    load.result = os2::ERROR_INVALID_NAME;
  } else if (mentions(problem, "Cannot allocate memory")) {
    load.result = os2::ERROR_NOT_ENOUGH_MEMORY;
  } else if (mentions(problem, "Too many open files")) {
    load.result = os2::ERROR_TOO_MANY_OPEN_FILES;
  } else if (mentions(problem, "undefined symbol") || mentions(problem, "version `")) {
    load.result = os2::ERROR_PROC_NOT_FOUND;
  } else {
    // Not an ELF shared object, the wrong class or machine, and the rest.
    load.result = os2::ERROR_BAD_FORMAT;
  }
  return load;
}

host_load open_with_host_loader(const std::string& target) {
  dlerror();
  host_load load;
  load.library = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (load.library == nullptr) load = failure_of(dlerror(), target);
  return load;
}

std::string lower_case(std::string name) {
  for (char& letter : name)
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  return name;
}

host_load load_os2_module(const std::string& name) {
  std::string spellings[] = {name, lower_case(name)};
  const std::size_t spelling_count = spellings[1] == spellings[0] ? 1 : 2;
  for (const std::string& directory : {program_directory(), platform_library_directory()}) {
    for (std::size_t i = 0; i < spelling_count; ++i) {
      const std::string path =
          directory + "/" + host_library_prefix + spellings[i] + host_library_suffix;
      if (exists(path)) return open_with_host_loader(path);
    }
  }
  for (std::size_t i = 0; i < spelling_count; ++i) {
    host_load load = open_with_host_loader(std::string(host_library_prefix) + spellings[i] +
                                           host_library_suffix);
    // Only "this very file is not there" lets the search go on.
    const bool not_there = load.result == os2::ERROR_FILE_NOT_FOUND && load.failing_object.empty();
    if (!not_there) return load;
  }
  host_load missing;
  missing.result = os2::ERROR_FILE_NOT_FOUND;
  return missing;
}

}  // namespace

host_load load_host_library(const char* module_name) {
  if (module_name == nullptr || *module_name == '\0') {
    // The host loader would take both as "the program itself".
    host_load refused;
    refused.result = os2::ERROR_INVALID_NAME;
    return refused;
  }
  const std::string name(module_name);
  return is_os2_module_name(name) ? load_os2_module(name) : open_with_host_loader(name);
}

}  // namespace platform
