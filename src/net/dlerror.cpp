// dlerror: the thread's last message, which reading never clears.
#include "export.h"
#include "net/module_loading.h"

extern "C" char* tarnwell_dlerror(void) { return tarnwell::self()->dlerror_text; }
