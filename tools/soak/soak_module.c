/* The module that the soak loads and unloads again and again: found by its
   OS/2 name beside the program. */
int twsoak_answer(void) { return 4711; }
