// What the C runtime heap knows about itself, for the test observations.
#pragma once

namespace platform {

// Blocks handed out by crt::malloc and not yet freed.
long crt_heap_blocks_in_use();

}  // namespace platform
