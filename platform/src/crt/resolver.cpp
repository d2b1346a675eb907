// The C runtime's resolver entries over the host's re-entrant look-ups.
// Each thread has its own answer storage, as the C runtime keeps it: a
// thread's answer stays valid until that thread's next look-up of the kind.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <platform/crt.h>

#include "host/errno_kept.h"
#include "host/faults_internal.h"
#include "host/host_errors.h"

namespace crt {

namespace {

constexpr std::size_t ANSWER_TEXT_SIZE = 8192;

template <typename Entry>
struct answer_storage {
  Entry entry;
  char text[ANSWER_TEXT_SIZE];
};

// A thread's answers of one kind, from the heap on its first look-up of
// that kind and freed when it ends.  Not in static TLS: the host would
// zero all four for every new thread, on its stack, and most threads never
// look anything up.
template <typename Entry>
class answer_slot {
 public:
  constexpr answer_slot() = default;
  answer_slot(const answer_slot&) = delete;
  answer_slot& operator=(const answer_slot&) = delete;
  ~answer_slot() { ::free(storage_); }

  // Null when out of memory.
  answer_storage<Entry>* storage() {
    if (storage_ == nullptr) {
      storage_ = static_cast<answer_storage<Entry>*>(::calloc(1, sizeof(answer_storage<Entry>)));
    }
    return storage_;
  }

 private:
  answer_storage<Entry>* storage_ = nullptr;
};

thread_local answer_slot<hostent> host_answers;
thread_local answer_slot<netent> network_answers;
thread_local answer_slot<protoent> protocol_answers;
thread_local answer_slot<servent> service_answers;

// A look-up that has nowhere to put its answer is not made.
int no_storage(int code) {
  errno = code;
  return -1;
}

// The host's re-entrant look-ups answer their error as a value and leave
// errno as they please, after a success as well: errno is the entry's to
// store, once, at its end.
template <typename Call>
int host_lookup(Call call) {
  const platform::errno_kept kept;
  return call();
}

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
  answer_storage<hostent>* const answer = host_answers.storage();
  if (answer == nullptr) return no_storage(resolver::no_recovery);
  hostent* found = nullptr;
  int host_code = 0;
  const int status = host_lookup([&] {
    return gethostbyname_r(name, &answer->entry, answer->text, sizeof answer->text, &found,
                           &host_code);
  });
  return host_answer_of(status, found, host_code, result);
}

int gethostbyaddr(const void* address, int length, int type, struct hostent** result) {
  if (injected_host_failure()) return -1;
  if (address == nullptr || length < 0) {
    errno = resolver::host_not_found;
    return -1;
  }
  answer_storage<hostent>* const answer = host_answers.storage();
  if (answer == nullptr) return no_storage(resolver::no_recovery);
  hostent* found = nullptr;
  int host_code = 0;
  const int status = host_lookup([&] {
    return gethostbyaddr_r(address, static_cast<socklen_t>(length), type, &answer->entry,
                           answer->text, sizeof answer->text, &found, &host_code);
  });
  return host_answer_of(status, found, host_code, result);
}

int gethostid(long* result) {
  if (platform::faults::consume_fault(platform::faults::fault::host_id)) {
    errno = err::nosys;
    return -1;
  }
  // The host reads its id from files it may not find: a success leaves
  // errno as it was.
  const platform::errno_kept kept;
  *result = ::gethostid();
  return 0;
}

int getnetbyname(const char* name, struct netent** result) {
  if (refused_name(name, err::noent)) return -1;
  answer_storage<netent>* const answer = network_answers.storage();
  if (answer == nullptr) return no_storage(err::nomem);
  netent* found = nullptr;
  int host_code = 0;
  const int status = host_lookup([&] {
    return getnetbyname_r(name, &answer->entry, answer->text, sizeof answer->text, &found,
                          &host_code);
  });
  return entry_answer_of(status, found, result);
}

int getnetbyaddr(unsigned long network, struct netent** result) {
  answer_storage<netent>* const answer = network_answers.storage();
  if (answer == nullptr) return no_storage(err::nomem);
  netent* found = nullptr;
  int host_code = 0;
  const int status = host_lookup([&] {
    return getnetbyaddr_r(static_cast<uint32_t>(network), AF_INET, &answer->entry, answer->text,
                          sizeof answer->text, &found, &host_code);
  });
  return entry_answer_of(status, found, result);
}

int getprotobyname(const char* name, struct protoent** result) {
  if (refused_name(name, err::noent)) return -1;
  answer_storage<protoent>* const answer = protocol_answers.storage();
  if (answer == nullptr) return no_storage(err::nomem);
  protoent* found = nullptr;
  const int status = host_lookup([&] {
    return getprotobyname_r(name, &answer->entry, answer->text, sizeof answer->text, &found);
  });
  return entry_answer_of(status, found, result);
}

int getprotobynumber(int number, struct protoent** result) {
  answer_storage<protoent>* const answer = protocol_answers.storage();
  if (answer == nullptr) return no_storage(err::nomem);
  protoent* found = nullptr;
  const int status = host_lookup([&] {
    return getprotobynumber_r(number, &answer->entry, answer->text, sizeof answer->text, &found);
  });
  return entry_answer_of(status, found, result);
}

int getservbyname(const char* name, const char* protocol, struct servent** result) {
  if (refused_name(name, err::noent)) return -1;
  answer_storage<servent>* const answer = service_answers.storage();
  if (answer == nullptr) return no_storage(err::nomem);
  servent* found = nullptr;
  const int status = host_lookup([&] {
    return getservbyname_r(name, protocol, &answer->entry, answer->text, sizeof answer->text,
                           &found);
  });
  return entry_answer_of(status, found, result);
}

int getservbyport(int port, const char* protocol, struct servent** result) {
  answer_storage<servent>* const answer = service_answers.storage();
  if (answer == nullptr) return no_storage(err::nomem);
  servent* found = nullptr;
  const int status = host_lookup([&] {
    return getservbyport_r(port, protocol, &answer->entry, answer->text, sizeof answer->text,
                           &found);
  });
  return entry_answer_of(status, found, result);
}

}  // namespace crt
