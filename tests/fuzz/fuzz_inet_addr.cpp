// inet_addr over arbitrary text, against the reference reading: parts in
// every notation, past 32 bits, and any bytes around them.
#include <tarnwell.h>

#include "fuzz_input.h"
#include "inet_addr_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start(data, size);
  fuzz::input in(data, size);
  const std::string text = in.rest_as_text();
  const std::uint32_t got = inet_addr(text.c_str());
  const std::uint32_t expected = inet_addr_reference::reference_inet_addr(text.c_str());
  if (got != expected) {
    std::fprintf(stderr, "inet_addr(\"%s\") = %08x, the reference reads %08x\n", text.c_str(), got,
                 expected);
    fuzz::broken("inet_addr disagrees with the reference");
  }
  return 0;
}
