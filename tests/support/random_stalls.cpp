// Host signals only: this unit does not see the library's header, which
// refuses the host's spellings of them.
#include "random_stalls.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <random>

namespace test_support {

namespace {

// Far above the real-time signals the platform takes for itself.
int stall_signal() { return SIGRTMAX - 1; }

std::atomic<long> stall_nanoseconds{0};

void on_stall_signal(int) {
  const timespec pause{0, stall_nanoseconds.load()};
  nanosleep(&pause, nullptr);
}

}  // namespace

random_stalls::random_stalls(std::chrono::microseconds stall, std::chrono::microseconds gap)
    : target_(static_cast<int>(syscall(SYS_gettid))), gap_(gap) {
  // Stalls are well under a second, which a 32-bit long holds in nanoseconds.
  stall_nanoseconds.store(static_cast<long>(std::chrono::nanoseconds(stall).count()));
  struct sigaction action {};
  action.sa_handler = on_stall_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(stall_signal(), &action, nullptr);
  staller_ = std::thread([this] { stall_at_random(); });
}

random_stalls::~random_stalls() {
  stopping_ = true;
  staller_.join();
}

void random_stalls::stall_at_random() {
  std::minstd_rand random(static_cast<unsigned>(target_));
  const auto gap = static_cast<unsigned>(gap_.count()) + 1;
  while (!stopping_) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % gap));
    syscall(SYS_tgkill, getpid(), target_, stall_signal());
  }
}

}  // namespace test_support
