/* Needed by TWDLNEEDSGONE, and kept where the loader never looks. */
int twdl_gone_value(void) { return 1; }
