/* A module found by its OS/2 name beside the test program. */
#include <stdio.h>

int twanswer_value(void) { return 42; }

/* Uses the C library, so that a name the C library exports is visible
   through this module's host handle without being this module's own. */
void twanswer_print(void) { puts("42"); }
