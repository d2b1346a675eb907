// The build mark: a fixed text naming the build, for programs that want to
// tell which library they run with.  It needs no thread record, so it adopts
// no thread.
#include <platform/crt.h>

#include "export.h"

namespace {

constexpr char BUILD_MARK[] = "Jul  7 2000 02:08:06";
static_assert(sizeof BUILD_MARK == 21, "callers provide 21 bytes: the mark and its NUL");

}  // namespace

extern "C" char* tarnwell_pthread_buildmark(char* buffer) {
  return crt::strcpy(buffer, BUILD_MARK);
}
