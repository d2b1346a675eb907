// The library's default creation attributes: joinable, not suspended,
// priority 64 on the library's scale, a 64 KiB stack.
#include "core/thread_record.h"

namespace tarnwell {

namespace {
constexpr std::int32_t DEFAULT_PRIORITY = 64;
constexpr std::uint32_t DEFAULT_STACK_SIZE = 65536;
}  // namespace

constinit const thread_attributes default_thread_attr = {
    .sched_policy = 0,
    .priority = DEFAULT_PRIORITY,
    .create_suspended = 0,
    .flags = 0,
    .exit_hook_arg = nullptr,
    .exit_hook = nullptr,
    .stack_addr = nullptr,
    .stack_size = DEFAULT_STACK_SIZE,
};

}  // namespace tarnwell
