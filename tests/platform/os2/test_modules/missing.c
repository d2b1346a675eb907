/* Needed by TWNEEDSMISSING, and kept where the loader never looks. */
int twmissing_value(void) { return 1; }
