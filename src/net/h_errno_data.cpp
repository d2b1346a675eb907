// h_errno, the library's one exported variable.  An application that uses
// it gets a copy of its own (a copy relocation) and the library must write
// that copy: so the storage is defined here under a name of its own and
// exported as h_errno@TARNWELL_1, and the library's code reaches it only
// through that exported name (declared in tarnwell.h), which the dynamic
// linker binds to the application's copy when there is one.
#include "export.h"

extern "C" {
TARNWELL_API constinit int tarnwell_h_errno_storage = 0;
}
__asm__(".symver tarnwell_h_errno_storage, h_errno@TARNWELL_1");
