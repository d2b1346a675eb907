// How the library's entry points get their exported names.
//
// tarnwell.h declares every entry point as tarnwell_<name> and binds it to
// the non-default version <name>@TARNWELL_1; defining tarnwell_<name> in a
// source unit is therefore all it takes to export it.  An entry point with
// further names gets them here, in the unit that defines it: .symver can only
// alias a symbol that its own object file defines.
#pragma once

#include <tarnwell.h>

#define TARNWELL_ALIAS(entry, alias) __asm__(".symver " #entry ", " #alias "@TARNWELL_1")
