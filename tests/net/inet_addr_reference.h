// The reference reading of dotted text that the inet_addr tests and its
// fuzz target compare the library with.
#pragma once

#include <cctype>
#include <cstdint>

namespace inet_addr_reference {

constexpr std::uint32_t NOT_AN_ADDRESS = 0xFFFFFFFFu;

// A second reading of the same rules, written apart from the library's: it
// reads digits itself instead of through strtol, and saturates a part at
// the C runtime's largest long, 0x7FFFFFFF.
inline std::uint32_t reference_inet_addr(const char* s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (!digit(*s)) return NOT_AN_ADDRESS;
  std::uint64_t part[4] = {};
  int n = 0;
  for (;;) {
    std::uint64_t value = 0;
    bool saturated = false;
    auto add = [&](unsigned base, unsigned d) {
      if (value > (0x7FFFFFFFull - d) / base)
        saturated = true;
      else
        value = value * base + d;
    };
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(s[2]))) {
      s += 2;
      while (std::isxdigit(static_cast<unsigned char>(*s))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*s++)));
        add(16, static_cast<unsigned>(digit(c) ? c - '0' : c - 'a' + 10));
      }
    } else if (s[0] == '0') {
      while (*s >= '0' && *s <= '7') add(8, static_cast<unsigned>(*s++ - '0'));
    } else {
      while (digit(*s)) add(10, static_cast<unsigned>(*s++ - '0'));
    }
    part[n++] = saturated ? 0x7FFFFFFFull : value;
    if (*s != '.') break;
    if (!digit(s[1])) return NOT_AN_ADDRESS;
    if (n == 4) return NOT_AN_ADDRESS;
    ++s;
  }
  if (*s != '\0' && !white(*s)) return NOT_AN_ADDRESS;
  std::uint32_t host = 0;
  const auto a = static_cast<std::uint32_t>(part[0]);
  const auto b = static_cast<std::uint32_t>(part[1]);
  const auto c = static_cast<std::uint32_t>(part[2]);
  const auto d = static_cast<std::uint32_t>(part[3]);
  switch (n) {
    case 1:
      host = a;
      break;
    case 2:
      host = (a & 0xFF) << 24 | (b & 0xFFFFFF);
      break;
    case 3:
      host = (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFFFF);
      break;
    default:
      host = (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
      break;
  }
  return __builtin_bswap32(host);
}

}  // namespace inet_addr_reference
