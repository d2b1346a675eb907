// The C runtime's handle table as the socket calls keep it: a handle that
// is a socket is marked so, so that the C runtime's own calls treat it as
// one.
#pragma once

namespace tarnwell {

// Marks a new handle as a socket in the C runtime's handle table: the
// handle, or -1 with errno EMFILE when the table has no entry for it (the
// handle is then closed when close_unregistered says so).
int register_socket_handle(int handle, bool close_unregistered);

}  // namespace tarnwell
