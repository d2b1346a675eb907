/* The header's version is the package's and the CHANGELOG's top entry's:
   the build passes the project's version and the CHANGELOG's in, and all
   three must agree. */
#include <stdio.h>
#include <string.h>

#include <tarnwell.h>

#define TEXT(x) #x
#define NUMBERS(major, minor, patch) TEXT(major) "." TEXT(minor) "." TEXT(patch)

int main(void) {
  const char *from_numbers =
      NUMBERS(TARNWELL_VERSION_MAJOR, TARNWELL_VERSION_MINOR, TARNWELL_VERSION_PATCH);
  if (strcmp(TARNWELL_VERSION, PACKAGE_VERSION) != 0 ||
      strcmp(from_numbers, PACKAGE_VERSION) != 0) {
    fprintf(stderr, "tarnwell.h says %s (%s), the package %s\n", TARNWELL_VERSION, from_numbers,
            PACKAGE_VERSION);
    return 1;
  }
  if (strcmp(CHANGELOG_VERSION, PACKAGE_VERSION) != 0) {
    fprintf(stderr, "the CHANGELOG's top entry is %s, the package %s\n", CHANGELOG_VERSION,
            PACKAGE_VERSION);
    return 1;
  }
  puts("ok");
  return 0;
}
