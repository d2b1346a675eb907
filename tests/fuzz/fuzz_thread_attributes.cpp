// The thread attribute calls with arbitrary words, against a model of the
// object: detach state 0 or 1, a stack size of at least 1024 bytes, the
// stack address always null and never settable.
#include <cerrno>

#include <tarnwell.h>

#include "fuzz_input.h"

namespace {

constexpr std::uint32_t SMALLEST_STACK = 1024;

// The defaults are what a fresh object must report: the first check_against runs straight after
// pthread_attr_init, before any setter.
struct model {
  int detached = 0;
  std::uint32_t stack_size = 65536;
};

// Each out variable starts with a value the model can never hold (-1, 0, a non-null address), so a
// getter that returns 0 without writing its answer is caught too.
void check_against(const pthread_attr_t* attr, const model& m) {
  int state = -1;
  fuzz::check(pthread_attr_getdetachstate(attr, &state) == 0 && state == m.detached,
              "detach state");
  std::uint32_t size = 0;
  fuzz::check(pthread_attr_getstacksize(attr, &size) == 0 && size == m.stack_size, "stack size");
  void* address = &size;
  fuzz::check(pthread_attr_getstackaddr(attr, &address) == 0 && address == nullptr,
              "stack address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start(data, size);
  fuzz::input in(data, size);
  pthread_attr_t attr = nullptr;
  if (pthread_attr_init(&attr) != 0) return 0;
  model m;
  check_against(&attr, m);
  while (!in.empty()) {
    const auto call = in.next<std::uint8_t>() % 6;
    // Drawn for every call, and zero-filled when the input runs short: a lone byte 1 becomes
    // setstacksize with 0, which must be refused.
    const auto word = in.next<std::uint32_t>();
    switch (call) {
      case 0: {
        const int result = pthread_attr_setdetachstate(&attr, static_cast<int>(word));
        // The comparison is unsigned, so 0xFFFFFFFF, passed on as -1, belongs to the refused
        // words.
        if (word <= 1) {
          fuzz::check(result == 0, "setdetachstate of 0 or 1");
          // The model moves only when a call is accepted; after a refusal the check below the
          // switch demands the old value.
          m.detached = static_cast<int>(word);
        } else {
          fuzz::check(result == EINVAL, "setdetachstate of another word is EINVAL");
        }
        break;
      }
      case 1: {
        const int result = pthread_attr_setstacksize(&attr, word);
        if (word >= SMALLEST_STACK) {
          fuzz::check(result == 0, "setstacksize of a usable size");
          m.stack_size = word;
        } else {
          fuzz::check(result == EINVAL, "setstacksize below 1024 is EINVAL");
        }
        break;
      }
      case 2:
        fuzz::check(pthread_attr_setstackaddr(
                        &attr, reinterpret_cast<void*>(std::uintptr_t{word})) == EINVAL,
                    "setstackaddr is always EINVAL");
        break;
      case 3:
        fuzz::check(pthread_attr_setprio(&attr, static_cast<int>(word)) == 0,
                    "setprio is unchecked");
        break;
      case 4:
        fuzz::check(pthread_attr_setschedpolicy(&attr, static_cast<int>(word)) == 0,
                    "setschedpolicy is always 0");
        break;
      default: {
        // A null object, or a null pointer to one, is EINVAL for every call.
        pthread_attr_t none = nullptr;
        // An odd word passes the address of a null object, an even one a null pointer. A usable
        // size does not help: 65537 with the null object must still give EINVAL.
        pthread_attr_t* which = (word & 1) != 0 ? &none : nullptr;
        int state = 0;
        fuzz::check(pthread_attr_getdetachstate(which, &state) == EINVAL, "a null object");
        fuzz::check(pthread_attr_setstacksize(which, word) == EINVAL, "a null object");
        break;
      }
    }
    // Runs after refused and unmodelled calls as well, so setprio or setschedpolicy may not
    // disturb the three modelled values.
    check_against(&attr, m);
  }
  fuzz::check(pthread_attr_destroy(&attr) == 0 && attr == nullptr, "destroy clears the object");
  return 0;
}
