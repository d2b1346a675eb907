// The other look-ups: an entry, or null with the errno that the C runtime
// left; h_errno is not theirs.
#include <platform/crt.h>

#include "export.h"

namespace {

template <typename Entry, typename Lookup>
Entry* entry_lookup(Lookup lookup) {
  Entry* result = nullptr;
  return lookup(&result) == 0 ? result : nullptr;
}

constexpr long NO_HOST_ID = -1;

}  // namespace

extern "C" long tarnwell_gethostid(void) {
  long id = 0;
  return crt::gethostid(&id) == 0 ? id : NO_HOST_ID;
}

extern "C" struct netent* tarnwell_getnetbyname(const char* name) {
  return entry_lookup<struct netent>([&](struct netent** r) { return crt::getnetbyname(name, r); });
}

// Only the network number is passed on: the C runtime knows one family.
extern "C" struct netent* tarnwell_getnetbyaddr(uint32_t network, int) {
  return entry_lookup<struct netent>(
      [&](struct netent** r) { return crt::getnetbyaddr(network, r); });
}

extern "C" struct protoent* tarnwell_getprotobyname(const char* name) {
  return entry_lookup<struct protoent>(
      [&](struct protoent** r) { return crt::getprotobyname(name, r); });
}

extern "C" struct protoent* tarnwell_getprotobynumber(int number) {
  return entry_lookup<struct protoent>(
      [&](struct protoent** r) { return crt::getprotobynumber(number, r); });
}

extern "C" struct servent* tarnwell_getservbyname(const char* name, const char* protocol) {
  return entry_lookup<struct servent>(
      [&](struct servent** r) { return crt::getservbyname(name, protocol, r); });
}

extern "C" struct servent* tarnwell_getservbyport(int port, const char* protocol) {
  return entry_lookup<struct servent>(
      [&](struct servent** r) { return crt::getservbyport(port, protocol, r); });
}
