// select with arbitrary handle counts, set bytes and time-out words: a
// count out of 0..FD_SETSIZE fails with EINVAL, a time-out is never waited
// out for long (the fuzzer's words are capped to a millisecond), and the
// sets that come back hold only handles that were asked about.
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <tarnwell.h>

#include "fuzz_input.h"

namespace {

// A pipe with a byte waiting, so that some asked-for handle is ready.
int ready_handle() {
  static const int handle = [] {
    int ends[2];
    if (pipe(ends) != 0) fuzz::broken("pipe");
    const char byte = 'x';
    if (write(ends[1], &byte, 1) != 1) fuzz::broken("write");
    return ends[0];
  }();
  return handle;
}

void fill(fuzz::input& in, fd_set* set) {
  FD_ZERO(set);
  const unsigned bytes = in.next<std::uint8_t>() % 16u;
  for (unsigned i = 0; i < bytes; ++i)
    reinterpret_cast<std::uint8_t*>(set)[i] = in.next<std::uint8_t>();
  if ((in.next<std::uint8_t>() & 1) != 0) FD_SET(ready_handle(), set);
}

bool subset(const fd_set& inner, const fd_set& outer) {
  for (std::size_t i = 0; i < sizeof inner; ++i) {
    const auto a = reinterpret_cast<const std::uint8_t*>(&inner)[i];
    const auto b = reinterpret_cast<const std::uint8_t*>(&outer)[i];
    if ((a & ~b) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start(data, size);
  fuzz::input in(data, size);
  ready_handle();
  const auto shape = in.next<std::uint8_t>();
  int count = in.next<std::int32_t>();
  if ((shape & 0x80) != 0) count = count % (FD_SETSIZE + 8);
  fd_set sets[3];
  fd_set asked[3];
  fd_set* passed[3];
  for (int i = 0; i < 3; ++i) {
    fill(in, &sets[i]);
    asked[i] = sets[i];
    passed[i] = (shape & (1u << i)) != 0 ? &sets[i] : nullptr;
  }
  timeval limit{};
  limit.tv_sec = in.next<std::int32_t>() % 2 == 0 ? 0 : -in.next<std::uint8_t>();
  limit.tv_usec = in.next<std::int32_t>();
  if (limit.tv_usec > 1000) limit.tv_usec %= 1000;
  const bool no_time_out = (shape & 0x08) != 0 && passed[0] != nullptr && count > ready_handle() &&
                           FD_ISSET(ready_handle(), &sets[0]);
  errno = 0;
  const int result = select(count, passed[0], passed[1], passed[2], no_time_out ? nullptr : &limit);
  if (count < 0 || count > FD_SETSIZE) {
    if (result != -1 || errno != EINVAL)
      std::fprintf(stderr, "count %d: %d, errno %d\n", count, result, errno);
    fuzz::check(result == -1 && errno == EINVAL, "a handle count out of range is EINVAL");
    return 0;
  }
  fuzz::check(result >= -1, "select answers -1 or a count");
  if (result == -1) {
    fuzz::check(errno != 0, "a failed select sets errno");
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    if (passed[i] != nullptr)
      fuzz::check(subset(sets[i], asked[i]), "select answered a handle never asked about");
  }
  return 0;
}
