// The C runtime's resolver entries over the host's re-entrant look-ups.
// Each thread has its own answer storage, as the C runtime keeps it: a
// thread's answer stays valid until that thread's next look-up of the kind.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>

#include <platform/crt.h>

#include "faults_internal.h"
#include "host_errors.h"

namespace crt {

namespace {

constexpr std::size_t answer_text_size = 8192;

template <typename Entry>
struct answer_storage {
  Entry entry;
  char text[answer_text_size];
};

// Not initial-exec: the storage is large, and no signal handler asks.
thread_local answer_storage<hostent> host_answer;
thread_local answer_storage<netent> network_answer;
thread_local answer_storage<protoent> protocol_answer;
thread_local answer_storage<servent> service_answer;

int resolver_code_of(int host_code) {
  switch (host_code) {
    case HOST_NOT_FOUND:
      return resolver::host_not_found;
    case TRY_AGAIN:
      return resolver::try_again;
    case NO_DATA:
      return resolver::no_data;
    default:
      return resolver::no_recovery;
  }
}

// A host look-up that found nothing reports the resolver's code; one that
// could not be made at all (answer storage too small, a system error)
// reports no recovery.
int host_answer_of(int status, hostent* found, int host_code, hostent** result) {
  if (found != nullptr) {
    *result = found;
    return 0;
  }
  errno = status == ERANGE ? resolver::no_recovery : resolver_code_of(host_code);
  return -1;
}

// The host's look-ups crash on a null name; the C runtime refuses it.
bool refused_name(const char* name, int code) {
  if (name != nullptr) return false;
  errno = code;
  return true;
}

bool injected_host_failure() {
  const int failure = platform::faults::consume_host_lookup_failure();
  if (failure == 0) return false;
  errno = failure;
  return true;
}

// The other look-ups report only that nothing was found.
template <typename Entry>
int entry_answer_of(int status, Entry* found, Entry** result) {
  if (status == 0 && found != nullptr) {
    *result = found;
    return 0;
  }
  errno = status == 0 ? err::noent : platform::crt_error_of_host(status);
  return -1;
}

}  // namespace

int gethostbyname(const char* name, struct hostent** result) {
  if (injected_host_failure() || refused_name(name, resolver::host_not_found)) return -1;
  hostent* found = nullptr;
  int host_code = 0;
  const int status = gethostbyname_r(name, &host_answer.entry, host_answer.text,
                                     sizeof host_answer.text, &found, &host_code);
  return host_answer_of(status, found, host_code, result);
}

int gethostbyaddr(const void* address, int length, int type, struct hostent** result) {
  if (injected_host_failure()) return -1;
  if (address == nullptr || length < 0) {
    errno = resolver::host_not_found;
    return -1;
  }
  hostent* found = nullptr;
  int host_code = 0;
  const int status =
      gethostbyaddr_r(address, static_cast<socklen_t>(length), type, &host_answer.entry,
                      host_answer.text, sizeof host_answer.text, &found, &host_code);
  return host_answer_of(status, found, host_code, result);
}

int gethostid(long* result) {
  if (platform::faults::consume_fault(platform::faults::fault::host_id)) {
    errno = err::nosys;
    return -1;
  }
  // The host reads its id from files it may not find: a success leaves
  // errno as it was.
  const int saved_errno = errno;
  *result = ::gethostid();
  errno = saved_errno;
  return 0;
}

int getnetbyname(const char* name, struct netent** result) {
  if (refused_name(name, err::noent)) return -1;
  netent* found = nullptr;
  int host_code = 0;
  const int status = getnetbyname_r(name, &network_answer.entry, network_answer.text,
                                    sizeof network_answer.text, &found, &host_code);
  return entry_answer_of(status, found, result);
}

int getnetbyaddr(unsigned long network, struct netent** result) {
  netent* found = nullptr;
  int host_code = 0;
  const int status =
      getnetbyaddr_r(static_cast<uint32_t>(network), AF_INET, &network_answer.entry,
                     network_answer.text, sizeof network_answer.text, &found, &host_code);
  return entry_answer_of(status, found, result);
}

int getprotobyname(const char* name, struct protoent** result) {
  if (refused_name(name, err::noent)) return -1;
  protoent* found = nullptr;
  const int status = getprotobyname_r(name, &protocol_answer.entry, protocol_answer.text,
                                      sizeof protocol_answer.text, &found);
  return entry_answer_of(status, found, result);
}

int getprotobynumber(int number, struct protoent** result) {
  protoent* found = nullptr;
  const int status = getprotobynumber_r(number, &protocol_answer.entry, protocol_answer.text,
                                        sizeof protocol_answer.text, &found);
  return entry_answer_of(status, found, result);
}

int getservbyname(const char* name, const char* protocol, struct servent** result) {
  if (refused_name(name, err::noent)) return -1;
  servent* found = nullptr;
  const int status = getservbyname_r(name, protocol, &service_answer.entry, service_answer.text,
                                     sizeof service_answer.text, &found);
  return entry_answer_of(status, found, result);
}

int getservbyport(int port, const char* protocol, struct servent** result) {
  servent* found = nullptr;
  const int status = getservbyport_r(port, protocol, &service_answer.entry, service_answer.text,
                                     sizeof service_answer.text, &found);
  return entry_answer_of(status, found, result);
}

}  // namespace crt
