// The registry section's lock (platform/registry_section.h), for the fork
// handlers, which hold it across a fork so that the child, which has only
// the forking thread, never finds it held by a thread it does not have.
// Taken before the thread table's own locks: the section is entered by
// threads that may need those next (to meet the caller, say).
#pragma once

namespace platform {

// The caller is inside a busy section.
void hold_registry_for_fork();
void release_registry_after_fork();

}  // namespace platform
