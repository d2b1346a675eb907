// C runtime signal numbers to host signals and back.
#include "host/signal_numbers.h"

#include <signal.h>

#include "host/host_signals.h"

namespace platform {
namespace {

// Most C runtime signals have a natural host counterpart; the two the host
// lacks ride on reserved real-time signals, named in host_signals.h.
enum class carrier : std::uint8_t { none, fixed, emt, brk };

struct mapping {
  carrier kind;
  int host;
};

constexpr mapping crt_to_host[crt::sig::count] = {
    {carrier::none, 0},         // 0: no signal
    {carrier::fixed, SIGHUP},   // 1
    {carrier::fixed, SIGINT},   // 2
    {carrier::fixed, SIGQUIT},  // 3
    {carrier::fixed, SIGILL},   // 4
    {carrier::fixed, SIGTRAP},  // 5
    {carrier::fixed, SIGABRT},  // 6
    {carrier::emt, 0},          // 7 SIGEMT
    {carrier::fixed, SIGFPE},   // 8
    {carrier::fixed, SIGKILL},  // 9
    {carrier::fixed, SIGBUS},   // 10
    {carrier::fixed, SIGSEGV},  // 11
    {carrier::fixed, SIGSYS},   // 12
    {carrier::fixed, SIGPIPE},  // 13
    {carrier::fixed, SIGALRM},  // 14
    {carrier::fixed, SIGTERM},  // 15
    {carrier::fixed, SIGUSR1},  // 16
    {carrier::fixed, SIGUSR2},  // 17
    {carrier::fixed, SIGCHLD},  // 18 SIGCHLD (SIGCLD)
    {carrier::none, 0},         // 19
    {carrier::none, 0},         // 20
    {carrier::brk, 0},          // 21 SIGBREAK
    {carrier::none, 0},        {carrier::none, 0}, {carrier::none, 0}, {carrier::none, 0},
    {carrier::none, 0},        {carrier::none, 0}, {carrier::none, 0},  // 22 to 28
};

int carrier_signal(const mapping& row) {
  switch (row.kind) {
    case carrier::fixed:
      return row.host;
    case carrier::emt:
      return crt_emt_signal();
    case carrier::brk:
      return crt_break_signal();
    case carrier::none:
      break;
  }
  return 0;
}

}  // namespace

int host_signal_of(int crt_sig) {
  if (crt_sig < 0 || crt_sig >= crt::sig::count) return 0;
  return carrier_signal(crt_to_host[crt_sig]);
}

int crt_signal_of(int host_sig) {
  if (host_sig <= 0) return 0;
  for (int crt_sig = 1; crt_sig < crt::sig::count; ++crt_sig) {
    if (carrier_signal(crt_to_host[crt_sig]) == host_sig) return crt_sig;
  }
  return 0;
}

}  // namespace platform
