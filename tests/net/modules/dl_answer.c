/* A module that dlopen finds by its OS/2 name beside the test program. */
#include <stdio.h>

int twdl_answer(void) { return 42; }

/* Uses the C library, so that a name the C library exports is reachable
   through this module's handle without being the module's own. */
void twdl_print(void) { puts("42"); }
