// Host look-ups: a failure becomes a null answer and a resolver code in
// h_errno, and errno comes out as it went in, on success and failure
// alike.
#include <atomic>

#include <platform/crt.h>

#include "export.h"

namespace {

constexpr int HIGHEST_RESOLVER_CODE = 4;

// Only failed host look-ups write it; nothing resets it.  Written through
// the exported name (h_errno_data.cpp says why).
void record_failure(int code) {
  std::atomic_ref<int>(tarnwell_h_errno)
      .store(code <= HIGHEST_RESOLVER_CODE ? code : crt::resolver::no_recovery,
             std::memory_order_relaxed);
}

template <typename Lookup>
struct hostent* host_lookup(Lookup lookup) {
  const int saved_errno = *crt::errno_location();
  struct hostent* result = nullptr;
  if (lookup(&result) != 0) {
    record_failure(*crt::errno_location());
    result = nullptr;
  }
  crt::set_errno(saved_errno);
  return result;
}

}  // namespace

extern "C" struct hostent* tarnwell_gethostbyname(const char* name) {
  return host_lookup([&](struct hostent** result) { return crt::gethostbyname(name, result); });
}

extern "C" struct hostent* tarnwell_gethostbyaddr(const void* address, uint32_t length, int type) {
  return host_lookup([&](struct hostent** result) {
    return crt::gethostbyaddr(address, static_cast<int>(length), type, result);
  });
}
