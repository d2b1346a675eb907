// The C runtime's entries by name, with the C runtime's own prototypes: the
// export table of the platform's C runtime, which the thread library's
// forwarders resolve to.  The plain names (malloc, time, ...) would take
// those of the host's C library over for the whole process, so each entry
// is exported as crt_entry_<name>; the thread library exports it again
// under <name> at its own symbol version.
#pragma once

#define CRT_ENTRY(ret, name, params) \
  extern "C" __attribute__((visibility("default"))) ret crt_entry_##name params
