// The addresses of every thread record ever made, so that a lookup of a
// handle costs the same among ten thousand threads as among ten, and a
// handle that is no record (garbage, a pointer into a record, a freed
// block) is told apart without reading a byte of what it points at.
#pragma once

namespace tarnwell {

// Adds an address.  Only one thread at a time may add (the registry adds
// inside its list guard); lookups may run beside it.  False when the index
// could not take it: it is full and out of memory to grow, and from then
// on it no longer knows every record.
bool record_index_add(const void* address);

// Whether the address was added.  Lock-free and wait-free but for the
// probe; never dereferences the address.
bool record_index_holds(const void* address);

}  // namespace tarnwell
