// The error-number table of the handle and file calls, compiled as C++:
// the same calls reach the same C runtime entries after tarnwell.h.
#include "c_error_numbers.c"
