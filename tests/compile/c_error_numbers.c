/* After tarnwell.h the handle and file calls of a port leave errno in the C
   runtime's numbering, as the library's own calls do: each call below fails
   on purpose, and errno is compared with the C runtime's name of the error
   (ENAMETOOLONG is 38 here, the host's 36 is EINPROGRESS).  An error the C
   runtime has no number for reads EINVAL.  strerror then gives the name's
   text.  Built as C++ too (cxx_error_numbers.cpp), where open stays the
   host's and its rows are left out. */
#include <tarnwell.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Drives a table of calls that must fail, against fixtures in a private temporary directory.
   set_up fills these buffers and write_end, so it has to succeed before any wrapper runs. main
   then walks the table, clears errno before each wrapper and checks result and errno together. One
   more failing stat checks the strerror text, and tear_down removes the directory before the
   verdict is returned. */
static char directory[64];
static char file[96];
static char inner[96];
static char loop[96];
static char too_long[400];
static int write_end = -1;

#ifndef __cplusplus
static int open_too_long(void) { return open(too_long, O_RDONLY); }
static int open_missing(void) { return open(inner, O_RDONLY); }
/* Depends on the file set_up created: with O_EXCL an existing name is the error. */
static int open_existing_exclusively(void) { return open(file, O_CREAT | O_EXCL | O_WRONLY, 0600); }
static int open_directory_for_writing(void) { return open(directory, O_WRONLY); }
static int open_symlink_loop(void) { return open(loop, O_RDONLY); }
#endif
static int unlink_too_long(void) { return unlink(too_long); }
static int mkdir_existing(void) { return mkdir(directory, 0700); }
static int rmdir_of_a_file(void) { return rmdir(file); }
/* The directory still holds file and loop here, which is what makes rmdir fail. */
static int rmdir_not_empty(void) { return rmdir(directory); }
static int rename_missing(void) { return rename(inner, file); }
static int access_too_long(void) { return access(too_long, R_OK); }
static int stat_too_long(void) {
  struct stat info;
  return stat(too_long, &info);
}
/* Handle 1000 stands for one that is not open; the test opens only a few. */
static int fstat_closed(void) {
  struct stat info;
  return fstat(1000, &info);
}
/* The cast narrows off_t to the wrapper's int; the expected -1 survives it. */
static int lseek_on_a_pipe(void) { return (int)lseek(write_end, 0, SEEK_SET); }
static int ftruncate_on_a_pipe(void) { return ftruncate(write_end, 0); }
static int close_closed(void) { return close(1000); }
static int dup_closed(void) { return dup(1000); }
static int dup2_closed(void) { return dup2(1000, 1001); }
static int read_write_end(void) {
  char byte;
  return (int)read(write_end, &byte, 1);
}

/* The name is kept as text beside the number because the macro leaves only its value for the
   failure message. */
struct failing_call {
  const char *call;
  int (*run)(void);
  int expected;
  const char *expected_name;
};

/* Since each call is meant to fail, the rows leave the fixtures as they are and do not depend on
   one another's order. */
static const struct failing_call calls[] = {
#ifndef __cplusplus
    {"open of a 400-character path", open_too_long, ENAMETOOLONG, "ENAMETOOLONG"},
    {"open of a missing file", open_missing, ENOENT, "ENOENT"},
    {"open O_EXCL of an existing file", open_existing_exclusively, EEXIST, "EEXIST"},
    {"open of a directory for writing", open_directory_for_writing, EISDIR, "EISDIR"},
    {"open of a symbolic link loop (the host's ELOOP, 40, is EMSGSIZE here)", open_symlink_loop,
     EINVAL, "EINVAL"},
#endif
    {"unlink of a 400-character path", unlink_too_long, ENAMETOOLONG, "ENAMETOOLONG"},
    {"mkdir of an existing directory", mkdir_existing, EEXIST, "EEXIST"},
    {"rmdir of a file", rmdir_of_a_file, ENOTDIR, "ENOTDIR"},
    {"rmdir of a full directory (the host's ENOTEMPTY, 39, is EDESTADDRREQ here)", rmdir_not_empty,
     EINVAL, "EINVAL"},
    {"rename of a missing file", rename_missing, ENOENT, "ENOENT"},
    {"access of a 400-character path", access_too_long, ENAMETOOLONG, "ENAMETOOLONG"},
    {"stat of a 400-character path", stat_too_long, ENAMETOOLONG, "ENAMETOOLONG"},
    {"fstat of a closed handle", fstat_closed, EBADF, "EBADF"},
    {"lseek on a pipe", lseek_on_a_pipe, ESPIPE, "ESPIPE"},
    {"ftruncate of a pipe", ftruncate_on_a_pipe, EINVAL, "EINVAL"},
    {"close of a closed handle", close_closed, EBADF, "EBADF"},
    {"dup of a closed handle", dup_closed, EBADF, "EBADF"},
    {"dup2 of a closed handle", dup2_closed, EBADF, "EBADF"},
    {"read of a pipe's write end", read_write_end, EBADF, "EBADF"},
};

static int set_up(void) {
  int ends[2];
  const char *tmp = getenv("TMPDIR");
  /* mkdtemp needs the six X's at the end and replaces them in place. The suffix takes 23
     characters, so 64 bytes leave room for a TMPDIR of 40; a longer one cuts the X's off. */
  snprintf(directory, sizeof directory, "%s/tarnwell-errors-XXXXXX", tmp != NULL ? tmp : "/tmp");
  if (mkdtemp(directory) == NULL) return 0;
  snprintf(file, sizeof file, "%s/file", directory);
  /* Never created, so that open and rename find nothing under this name. */
  snprintf(inner, sizeof inner, "%s/missing", directory);
  snprintf(loop, sizeof loop, "%s/loop", directory);
  /* Writes 399 bytes; the last one stays zero from static storage and ends the string. */
  memset(too_long, 'x', sizeof too_long - 1);
  (close)(open(file, O_CREAT | O_WRONLY, 0600));
  /* The link names itself, so resolving it never reaches a file. */
  if (symlink(loop, loop) != 0 || pipe(ends) != 0) return 0;
  (close)(ends[0]);
  write_end = ends[1];
  return 1;
}

/* The entries go first, since rmdir takes only an empty directory. The parenthesised names keep
   function-like macros from expanding. */
static void tear_down(void) {
  (unlink)(loop);
  (unlink)(file);
  (rmdir)(directory);
}

int main(void) {
  int failures = 0;
  size_t i;
  if (!set_up()) {
    fprintf(stderr, "could not set up the failing cases\n");
    return 1;
  }
  for (i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    int result;
    /* Cleared so that a number left by the previous row cannot pass for this one's. */
    errno = 0;
    result = calls[i].run();
    if (result != -1 || errno != calls[i].expected) {
      fprintf(stderr, "%s: result %d, errno %d (%s), expected -1 with %s (%d)\n", calls[i].call,
              result, errno, strerror(errno), calls[i].expected_name, calls[i].expected);
      ++failures;
    }
  }
  errno = 0;
  /* Only the errno it leaves matters here; the table has already checked the result. */
  stat_too_long();
  if (strcmp(strerror(errno), "File name too long") != 0) {
    fprintf(stderr, "strerror after stat of a long path: %s\n", strerror(errno));
    ++failures;
  }
  tear_down();
  if (failures != 0) return 1;
  puts("ok");
  return 0;
}
