// Dotted text to an address in network byte order.  Up to four parts, each
// in C notation (0x hexadecimal, leading 0 octal, else decimal); fewer
// parts fill the low bytes from the last one, as BSD's reading does.  No
// part's range is checked: a part only keeps the bits of its place.
#include <cstdint>

#include <platform/crt.h>

#include "export.h"

namespace {

constexpr std::uint32_t NOT_AN_ADDRESS = 0xFFFFFFFFu;
constexpr int MAX_PARTS = 4;
constexpr int ANY_NOTATION = 0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::uint32_t combine(const std::uint32_t* part, int parts) {
  const std::uint32_t top = (part[0] & 0xFFu) << 24;
  switch (parts) {
    case 1:
      return part[0];
    case 2:
      return top | (part[1] & 0xFFFFFFu);
    case 3:
      return top | (part[1] & 0xFFu) << 16 | (part[2] & 0xFFFFu);
    default:
      return top | (part[1] & 0xFFu) << 16 | (part[2] & 0xFFu) << 8 | (part[3] & 0xFFu);
  }
}

}  // namespace

extern "C" uint32_t tarnwell_inet_addr(const char* text) {
  if (text == nullptr || !is_digit(*text)) return NOT_AN_ADDRESS;
  std::uint32_t part[MAX_PARTS] = {};
  int parts = 0;
  const char* next = text;
  while (parts < MAX_PARTS) {
    char* end = nullptr;
    part[parts++] = static_cast<std::uint32_t>(crt::strtol(next, &end, ANY_NOTATION));
    if (end == next) return NOT_AN_ADDRESS;
    next = end;
    if (*next != '.') break;
    if (!is_digit(next[1])) return NOT_AN_ADDRESS;
    if (parts == MAX_PARTS) break;  // a fifth part: the dot fails below
    ++next;
  }
  if (*next != '\0' && !is_white(*next)) return NOT_AN_ADDRESS;
  return tarnwell__swapl(combine(part, parts));
}
