// The C runtime header comes first: its error names must be parsed before
// any host header defines them as macros.
#include <platform/crt.h>
#include <platform/os2.h>

#include "test_exit_support.h"

#include <chrono>
#include <thread>

namespace test_support {

bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {
constexpr unsigned STACK_SIZE = 0x10000;
void trampoline(void* thread) { static_cast<crt_thread*>(thread)->body(); }
}  // namespace

crt_thread::crt_thread(std::function<void()> run) : body(std::move(run)) {
  tid = crt::begin_thread(&trampoline, nullptr, STACK_SIZE, this);
}

void crt_thread::wait() {
  os2::TID id = static_cast<os2::TID>(tid);
  os2::DosWaitThread(&id, os2::DCWW_WAIT);
}

}  // namespace test_support
