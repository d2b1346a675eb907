// The handle table, as the platform's own calls read it.
#pragma once

namespace platform {

// True when the handle's flag word marks it as a socket and the handle is
// still the file that the entry was made for.
bool handle_is_socket(int handle);

// The flag word alone, without asking the handle what it is now: for a
// caller that learns a wrong answer from its own host call at no cost.
bool handle_marked_as_socket(int handle);

// Clears the handle's entry: for a handle that the host has just made, on a
// number whose entry may still describe a handle closed behind the table's
// back.
void forget_handle(int handle);

// Gives handle `to` the entry of handle `from`, a copy of it made by dup or
// dup2: a copy of a socket is a socket.
void copy_handle_entry(int from, int to);

}  // namespace platform
