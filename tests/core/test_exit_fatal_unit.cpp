// The library does not export fatal_error, so its unit is compiled into the
// test binary as well.  It stands alone here: the C runtime header it uses
// cannot follow GoogleTest's host headers in one unit.
#include "core/fatal_error.cpp"
