// dlerror: the thread's last message, which reading never clears.
#include "export.h"
#include "loading/module_loading.h"

extern "C" char* tarnwell_dlerror(void) { return tarnwell::self()->dlerror_text; }
