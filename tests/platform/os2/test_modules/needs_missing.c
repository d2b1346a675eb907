/* A module whose dependency cannot be found at run time. */
int twmissing_value(void);

int twneedsmissing_value(void) { return twmissing_value() + 1; }
