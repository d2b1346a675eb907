// An address to dotted text, in one buffer that every call overwrites.
#include <cstdint>

#include <platform/crt.h>

#include "export.h"

namespace {

constexpr int TEXT_SIZE = 16;  // 255.255.255.255 and its terminating zero
constinit char dotted_text[TEXT_SIZE];

}  // namespace

extern "C" char* tarnwell_inet_ntoa(struct in_addr address) {
  unsigned char bytes[sizeof address.s_addr];
  crt::memcpy(bytes, &address.s_addr, sizeof bytes);
  crt::sprintf(dotted_text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  return dotted_text;
}
