/* A module whose dependency cannot be found at run time. */
int twdl_gone_value(void);

int twdl_needs_gone_value(void) { return twdl_gone_value() + 1; }
