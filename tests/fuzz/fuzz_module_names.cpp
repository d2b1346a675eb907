// dlopen and dlsym with arbitrary names: module names long and short, in
// any case, with or without an extension, and procedure names in a module
// that exists.  A failure sets errno and leaves a message in the thread's
// 128-byte field, cut to 127 characters: for dlopen the "opening" text with
// the caller's name (or the "loading" text when the system names another
// object), for dlsym the "no function" text.
#include <cerrno>

#include <tarnwell.h>

#include "fuzz_input.h"

namespace {

constexpr std::size_t MESSAGE_LENGTH = 127;

std::string cut(const std::string& text) { return text.substr(0, MESSAGE_LENGTH); }

std::string formatted(const char* format, int error, const std::string& name) {
  char text[1024];
  std::snprintf(text, sizeof text, format, error, name.c_str());
  return text;
}

void check_message_cut(const char* message) {
  fuzz::check(message != nullptr, "dlerror is never null");
  fuzz::check(std::strlen(message) <= MESSAGE_LENGTH, "the message is cut to 127 characters");
}

void open_module(const std::string& name) {
  if (name.find('/') != std::string::npos) return;  // the host's files are not ours to load
  errno = 0;
  void* module = dlopen(name.c_str(), 0);
  if (module != nullptr) {
    fuzz::check(dlclose(module) == 0, "dlclose of an opened module");
    return;
  }
  const int error = errno;
  fuzz::check(error != 0, "a failed dlopen sets errno");
  const char* message = dlerror();
  check_message_cut(message);
  const std::string opening = cut(formatted("error %d opening module \"%s\"", error, name));
  const std::string loading = formatted("error %d loading module \"%s", error, "");
  const std::string seen = message;
  fuzz::check(seen == opening || seen.rfind(loading, 0) == 0,
              "dlopen's message is the opening text with the name, or the loading text");
  // The one module here whose dependency is missing names the dependency.
  if (name == "NEEDSGONE") {
    fuzz::check(seen.rfind(loading, 0) == 0 && seen.find("libGONE.so") != std::string::npos,
                "a missing dependency is named in the loading text");
  }
}

void look_up(const std::string& procedure) {
  static void* const module = dlopen("SO32DLL", 0);
  fuzz::check(module != nullptr, "the socket module beside the platform loads");
  errno = 0;
  if (dlsym(module, procedure.c_str()) != nullptr) return;
  fuzz::check(errno != 0, "a failed dlsym sets errno");
  const char* message = dlerror();
  check_message_cut(message);
  const std::string start = cut("no function \"" + procedure + "\" in module \"");
  fuzz::check(std::string(message).rfind(start, 0) == 0, "dlsym's message names the procedure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start(data, size);
  fuzz::input in(data, size);
  const auto which = in.next<std::uint8_t>();
  const std::string name = in.rest_as_text();
  if ((which & 1) != 0) {
    look_up(name);
  } else {
    open_module(name);
  }
  return 0;
}
