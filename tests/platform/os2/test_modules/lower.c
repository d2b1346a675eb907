/* A module whose host file name is in lower case only. */
int twlower_value(void) { return 7; }
