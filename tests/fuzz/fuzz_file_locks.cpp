// _fcntl and _locking with arbitrary argument words on one handle of a
// scratch file (so that no request meets another handle's lock and
// waits), on closed handles and on handles that are not files: commands,
// lock types, where-from words, starts and lengths at the 32-bit edges.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <tarnwell.h>

#include "fuzz_input.h"

namespace {

int scratch_handle() {
  static const int handle = [] {
    char path[] = "/tmp/tarnwell-fuzz-locks-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    return fd;
  }();
  return handle;
}

// The scratch file's handle, or one that is not open: the process's other
// handles (its standard streams, the fuzzer's files) are shared with
// others and are not for these calls to change.
int pick_handle(fuzz::input& in) {
  constexpr int FAR_ABOVE_OPEN_HANDLES = 100000;
  switch (in.next<std::uint8_t>() % 4) {
    case 0: {
      const auto word = in.next<std::int32_t>();
      return word < 0 ? word : FAR_ABOVE_OPEN_HANDLES + word % 1000;
    }
    case 1:
      return -1;
    default:
      return scratch_handle();
  }
}

std::int32_t edge_word(fuzz::input& in) {
  static const std::int32_t edges[] = {0, 1, -1, 0x7FFFFFFF, INT32_MIN, 0x7FFFFFFE, 0x10000};
  const auto choice = in.next<std::uint8_t>();
  if (choice < 128) return edges[choice % (sizeof edges / sizeof edges[0])];
  return in.next<std::int32_t>();
}

void one_fcntl(fuzz::input& in) {
  const int handle = pick_handle(in);
  const int command = static_cast<int>(in.next<std::uint8_t>() % 10);
  tw_flock record{in.next<std::uint16_t>(), in.next<std::uint16_t>(), edge_word(in), edge_word(in)};
  errno = 0;
  int result;
  if (command == 2 || command == 4) {
    // Setting the handle's descriptor or status flags: they take a word,
    // which keeps the flags as they are, so that the scratch handle stays
    // as it was opened.
    const int flags = _fcntl(handle, command - 1);
    result = _fcntl(handle, command, flags < 0 ? 0 : flags);
  } else {
    result = _fcntl(handle, command, &record);
  }
  fuzz::check(result >= -1, "_fcntl answers -1 or a value");
  if (result == -1) fuzz::check(errno != 0, "a failed _fcntl sets errno");
  if (command == 5 && result == 0) {
    fuzz::check(record.l_type <= 2, "a lock query answers a known lock type");
  }
}

void one_locking(fuzz::input& in) {
  const int handle = pick_handle(in);
  const int mode = static_cast<int>(in.next<std::int8_t>());
  const long length = edge_word(in);
  if (handle == scratch_handle()) lseek(handle, edge_word(in) & 0x7FFFFFFF, SEEK_SET);
  errno = 0;
  const int result = _locking(handle, mode, length);
  fuzz::check(result == 0 || result == -1, "_locking answers 0 or -1");
  if (result == -1) fuzz::check(errno != 0, "a failed _locking sets errno");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start(data, size);
  fuzz::input in(data, size);
  while (!in.empty()) {
    if ((in.next<std::uint8_t>() & 1) != 0) {
      one_fcntl(in);
    } else {
      one_locking(in);
    }
  }
  // Every lock of the scratch handle goes, so the next input starts clean.
  const int handle = scratch_handle();
  tw_flock all{2, 0, 0, 0};
  fuzz::check(_fcntl(handle, 6, &all) == 0, "unlocking the whole file");
  return 0;
}
