// Byte order: the value with its bytes in reverse order.
#include <cstdint>

#include "export.h"

extern "C" uint32_t tarnwell__swapl(uint32_t value) { return __builtin_bswap32(value); }

extern "C" uint16_t tarnwell__swaps(uint16_t value) { return __builtin_bswap16(value); }
