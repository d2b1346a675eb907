// The C runtime's signal-set calls: plain bit operations on its one-word
// set, with its own numbers.
#include <platform/crt.h>

namespace crt {
namespace {

constexpr int highest_signal = sig::count - 1;
// Signal n sits in bit n - 1, so the mask fills bits 0 to highest_signal - 1: with a highest
// signal of 4 it would be 16 - 1, binary 1111.
constexpr std::uint32_t every_signal = (std::uint32_t{1} << highest_signal) - 1;

// Must pass before bit_of is used: signal 0 would make it shift by -1, which is undefined.
bool valid_signal(int number) { return number >= 1 && number <= highest_signal; }

std::uint32_t bit_of(int number) { return std::uint32_t{1} << (number - 1); }

int refuse() {
  set_errno(err::inval);
  return -1;
}

}  // namespace

int sigemptyset(std::uint32_t* set) {
  if (set == nullptr) return refuse();
  *set = 0;
  return 0;
}

int sigfillset(std::uint32_t* set) {
  if (set == nullptr) return refuse();
  *set = every_signal;
  return 0;
}

int sigaddset(std::uint32_t* set, int sig) {
  if (set == nullptr || !valid_signal(sig)) return refuse();
  *set |= bit_of(sig);
  return 0;
}

int sigdelset(std::uint32_t* set, int sig) {
  if (set == nullptr || !valid_signal(sig)) return refuse();
  *set &= ~bit_of(sig);
  return 0;
}

// A refusal answers -1, which also counts as true, so callers must compare with 1 to learn
// membership.
int sigismember(const std::uint32_t* set, int sig) {
  if (set == nullptr || !valid_signal(sig)) return refuse();
  return (*set & bit_of(sig)) != 0 ? 1 : 0;
}

}  // namespace crt
