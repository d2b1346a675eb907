// The C runtime's initialisation (_CRT_init), run when the thread library's
// module is loaded.  Nothing needs setting up on the host; a test can make
// it fail.
#include <platform/crt.h>

#include "host/faults_internal.h"

namespace crt {

int crt_init() {
  return platform::faults::consume_fault(platform::faults::fault::crt_init) ? CRT_INIT_FAILED : 0;
}

}  // namespace crt
