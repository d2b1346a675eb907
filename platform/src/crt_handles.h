// The handle table, as the platform's own calls read it.
#pragma once

namespace platform {

// True when the handle's flag word marks it as a socket.
bool handle_is_socket(int handle);

}  // namespace platform
