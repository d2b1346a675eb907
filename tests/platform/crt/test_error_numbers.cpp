// Every C runtime entry that can fail, once failing and once succeeding: a
// failure leaves the C runtime's number in errno (a host number never gets
// out of the platform), and a success leaves errno as it was.  The failures
// are chosen, where the call allows, among those whose host number differs
// from the C runtime's, so that a number passed on unconverted shows.
#include "platform_support.h"

#include <platform/faults.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// The resolver's enumeration entries exist only as C runtime entries.
extern "C" {
// These declarations are written by hand and must match the definitions: with C linkage the linker
// compares names only, so a wrong parameter or result type would go unnoticed.
void crt_entry_sethostent(int stay_open);
struct hostent* crt_entry_gethostent(void);
void crt_entry_endhostent(void);
void crt_entry_setprotoent(int stay_open);
struct protoent* crt_entry_getprotoent(void);
void crt_entry_endprotoent(void);
void crt_entry_setservent(int stay_open);
struct servent* crt_entry_getservent(void);
void crt_entry_endservent(void);
void crt_entry_setnetent(int stay_open);
struct netent* crt_entry_getnetent(void);
void crt_entry_endnetent(void);
int crt_entry_res_init(void);
int crt_entry__ioctl(int handle, int request, ...);
long crt_entry__lseek(int handle, long offset, int origin);
}

namespace {

// No call of the C runtime ever stores this number.
constexpr int SENTINEL = 4242;

sockaddr* as_address(sockaddr_in* address) { return reinterpret_cast<sockaddr*>(address); }

// The port stays 0, so a bind to this address lets the host pick a free one and tests do not
// collide over a fixed number.
sockaddr_in loopback_any_port() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Returns an open handle that the caller must close, and leaves in the address the port that the
// host chose.
int bound(int type, sockaddr_in* address) {
  const int handle = ::socket(AF_INET, type, 0);
  *address = loopback_any_port();
  // The bind takes the length by value, while getsockname reads it as the room available and
  // writes back the size used.
  socklen_t length = sizeof *address;
  EXPECT_EQ(::bind(handle, as_address(address), length), 0);
  EXPECT_EQ(::getsockname(handle, as_address(address), &length), 0);
  return handle;
}

// The handles the cases work on, made with the host's calls, fresh for
// each case.
struct handles {
  sockaddr_in listen_address{};
  int listener = -1;  // TCP, listening
  int near = -1;      // TCP, connected to far
  int far = -1;
  int unconnected = -1;  // TCP, neither bound nor connected
  sockaddr_in udp_address{};
  int udp = -1;  // UDP, bound, not connected
  int pipe_read = -1;
  int pipe_write = -1;
  int file = -1;
  int closed = -1;  // a number no handle has

  // The order matters: the listener must be listening before near connects, and the connection is
  // then completed from its backlog, so the blocking connect returns although accept comes only
  // afterwards.
  handles() {
    listener = bound(SOCK_STREAM, &listen_address);
    EXPECT_EQ(::listen(listener, 8), 0);
    near = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(near, as_address(&listen_address), sizeof listen_address), 0);
    far = ::accept(listener, nullptr, nullptr);
    unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    udp = bound(SOCK_DGRAM, &udp_address);
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    pipe_read = ends[0];
    pipe_write = ends[1];
    char name[] = "/tmp/tarnwell-errno-XXXXXX";
    // The name is removed straight after this, but the file lives as long as its handle is open,
    // so nothing is left on disk even if a test breaks off.
    file = ::mkstemp(name);
    ::unlink(name);
    EXPECT_EQ(::write(file, "content", 7), 7);
    // The number was valid a moment ago and is now free. It stays a bad handle only until
    // something opens another one, so a case that uses it must not open a handle first.
    closed = ::dup(file);
    ::close(closed);
  }
  // Runs after each case, whatever that case did. The table entry is cleared before the close,
  // because the host reuses numbers and the next handle would otherwise inherit a socket mark. A
  // case that closes a handle itself must set the field to -1, or the number would be closed
  // twice.
  ~handles() {
    for (int handle : {listener, near, far, unconnected, udp, pipe_read, pipe_write, file}) {
      if (handle < 0) continue;
      *crt::fd_init(handle) = 0;
      ::close(handle);
    }
  }
  // A copy would own the same numbers and close them a second time.
  handles(const handles&) = delete;
  handles& operator=(const handles&) = delete;

  // A port on loopback that nothing listens on.
  sockaddr_in refusing_address() {
    // Binding and closing again yields a port that was free a moment ago, so a connection to it is
    // refused unless another program takes it in between.
    sockaddr_in address{};
    const int probe = bound(SOCK_STREAM, &address);
    ::close(probe);
    return address;
  }
  // Sent from the far end, so that the text waits to be read on near and a blocking read there
  // returns at once.
  void put_on_near(const char* text) {
    EXPECT_EQ(::send(far, text, std::strlen(text), 0), static_cast<long>(std::strlen(text)));
  }
  // The socket sends to its own address, so one handle is enough to have a datagram waiting.
  void put_datagram() {
    EXPECT_EQ(::sendto(udp, "d", 1, 0, as_address(&udp_address), sizeof udp_address), 1);
  }
};

// One row of the tables below. Both functions get fresh handles and must answer -1 for failure and
// something else for success, as the tests look at nothing else but errno.
struct entry_case {
  const char* name;
  std::function<long(handles&)> fails;
  int error;  // the C runtime's number the failure stores
  std::function<long(handles&)> succeeds;
};

std::uintptr_t word(const void* address) { return reinterpret_cast<std::uintptr_t>(address); }
std::uintptr_t word(int value) { return static_cast<std::uintptr_t>(value); }

long recvfrom_on(int handle, char* buffer, std::size_t length) {
  // The transfer calls take their arguments as a block of words in the order handle, buffer,
  // length, flags, address, address length. The zeros ask for no flags and no sender's address.
  const std::uintptr_t words[crt::TRANSFER_WORDS] = {word(handle), word(buffer), length, 0, 0, 0};
  return crt::recvfrom(words);
}

// A null address goes with length 0, which makes this a send without a destination.
long sendto_on(int handle, const sockaddr_in* address) {
  const std::uintptr_t words[crt::TRANSFER_WORDS] = {
      word(handle), word("d"), 1, 0, word(address), address != nullptr ? sizeof *address : 0};
  return crt::sendto(words);
}

// The count must be the highest handle plus one, or the handle is not looked at. Polling uses a
// timeout of 0 and waiting one of 5 seconds. A timeout that runs out answers 0, which the cases
// still take for success.
long select_on(int count, int handle, bool poll) {
  crt::handle_set readable{};
  crt::handle_set_add(readable, handle);
  crt::time_interval timeout{poll ? 0 : 5, 0};
  return crt::select(count, &readable, nullptr, nullptr, &timeout);
}

// A look-up's answer, the entry it stored checked once the call is made.
template <typename Entry, typename Lookup>
long found(Lookup lookup) {
  // Success needs both a status of 0 and a stored entry, so a look-up that claims success but
  // stores nothing counts as a failure.
  Entry* entry = nullptr;
  const int status = lookup(&entry);
  return status == 0 && entry != nullptr ? 0 : -1;
}

// One helper serves both directions: the length goes by value when setting and by pointer when
// reading, where it is also written.
long option_call(int handle, int option, bool set) {
  int value = 1;
  std::uint32_t length = sizeof value;
  return set ? crt::setsockopt(handle, SOL_SOCKET, option, &value, length)
             : crt::getsockopt(handle, SOL_SOCKET, option, &value, &length);
}

constexpr int NO_SUCH_OPTION = 9999;

// The failing calls use handles in the wrong state or of the wrong kind, and the succeeding ones
// first put data in place where the call would otherwise block.
const entry_case transfer_cases[] = {
    {"read",
     [](handles& h) {
       char got[4];
       // A listening socket has no peer, so reading from it fails at once and does not wait.
       return crt::read(h.listener, got, sizeof got);
     },
     crt::err::notconn,
     [](handles& h) {
       h.put_on_near("r");
       char got[4];
       return crt::read(h.near, got, sizeof got);
     }},
    {"write_to_a_pipe_without_reader",
     [](handles& h) {
       // The thread ignores SIGPIPE, so the broken pipe is the call's error.
       crt::signal(crt::sig::pipe, crt::sig_ign);
       ::close(h.pipe_read);
       // Marks the read end as closed already, so the destructor passes over it.
       h.pipe_read = -1;
       return crt::write(h.pipe_write, "w", 1);
     },
     crt::err::pipe, [](handles& h) { return crt::write(h.pipe_write, "w", 1); }},
    {"write_to_a_pipe_the_table_takes_for_a_socket",
     [](handles& h) {
       crt::signal(crt::sig::pipe, crt::sig_ign);
       ::close(h.pipe_read);
       h.pipe_read = -1;
       *crt::fd_init(h.pipe_write) = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
       // The table calls this handle a socket while the host knows it as a pipe. The broken pipe
       // must come out as the same number as in the plain case.
       return crt::write(h.pipe_write, "w", 1);
     },
     crt::err::pipe,
     [](handles& h) {
       *crt::fd_init(h.pipe_write) = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
       return crt::write(h.pipe_write, "w", 1);
     }},
    {"write_to_a_socket_of_the_table",
     [](handles& h) {
       *crt::fd_init(h.unconnected) = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
       // A TCP socket without a connection answers a write with a broken pipe and not with "not
       // connected", hence the number expected here.
       return crt::write(h.unconnected, "w", 1);
     },
     crt::err::pipe,
     [](handles& h) {
       *crt::fd_init(h.near) = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
       return crt::write(h.near, "w", 1);
     }},
    {"recv",
     [](handles& h) {
       char got[4];
       return crt::recv(h.listener, got, sizeof got, 0);
     },
     crt::err::notconn,
     [](handles& h) {
       h.put_on_near("r");
       char got[4];
       return crt::recv(h.near, got, sizeof got, 0);
     }},
    {"send", [](handles& h) { return crt::send(h.udp, "s", 1, 0); }, crt::err::destaddrreq,
     [](handles& h) { return crt::send(h.near, "s", 1, 0); }},
    {"recvfrom",
     [](handles& h) {
       char got[4];
       // A pipe is an open handle but not a socket, so the error is about its kind and not about a
       // bad number.
       return recvfrom_on(h.pipe_read, got, sizeof got);
     },
     crt::err::notsock,
     [](handles& h) {
       // Without a datagram waiting, the call below would block.
       h.put_datagram();
       char got[4];
       return recvfrom_on(h.udp, got, sizeof got);
     }},
    {"sendto", [](handles& h) { return sendto_on(h.udp, nullptr); }, crt::err::destaddrreq,
     [](handles& h) { return sendto_on(h.udp, &h.udp_address); }},
    {"accept", [](handles& h) { return long{crt::accept(h.pipe_read, nullptr, nullptr)}; },
     crt::err::notsock,
     [](handles& h) {
       const int client = ::socket(AF_INET, SOCK_STREAM, 0);
       // The connection waits in the listener's backlog, so the accept that follows finds it and
       // does not block.
       EXPECT_EQ(::connect(client, as_address(&h.listen_address), sizeof h.listen_address), 0);
       const long accepted = crt::accept(h.listener, nullptr, nullptr);
       ::close(client);
       // The new handle is closed here because the destructor does not know it. Its number is
       // still returned, as the test only needs to see that it is not -1.
       if (accepted >= 0) ::close(static_cast<int>(accepted));
       return accepted;
     }},
    {"connect",
     [](handles& h) {
       sockaddr_in refusing = h.refusing_address();
       return long{crt::connect(h.unconnected, as_address(&refusing), sizeof refusing)};
     },
     crt::err::connrefused,
     [](handles& h) {
       // The same socket kind as in the failing call, but aimed at the listener, whose backlog
       // takes the connection.
       return long{
           crt::connect(h.unconnected, as_address(&h.listen_address), sizeof h.listen_address)};
     }},
    {"select_waiting", [](handles& h) { return select_on(h.closed + 1, h.closed, false); },
     crt::err::badf,
     [](handles& h) {
       // The waiting byte makes near readable, so the call returns at once and not after the 5
       // seconds.
       h.put_on_near("s");
       return select_on(h.near + 1, h.near, false);
     }},
    {"select_polling", [](handles& h) { return select_on(h.closed + 1, h.closed, true); },
     crt::err::badf, [](handles& h) { return select_on(h.near + 1, h.near, true); }},
};

const entry_case handle_cases[] = {
    {"fcntl_flags", [](handles& h) { return long{crt::fcntl(h.closed, crt::fcntl_cmd::getfl)}; },
     crt::err::badf, [](handles& h) { return long{crt::fcntl(h.file, crt::fcntl_cmd::getfl)}; }},
    {"fcntl_lock_query",
     [](handles& h) {
       // This command only asks whether such a lock could be placed, so the file stays unlocked.
       crt::lock_description query{crt::lock_type::exclusive, crt::seek_origin::set, 0, 1};
       return long{crt::fcntl(h.closed, crt::fcntl_cmd::getlk, &query)};
     },
     crt::err::badf,
     [](handles& h) {
       crt::lock_description query{crt::lock_type::exclusive, crt::seek_origin::set, 0, 1};
       return long{crt::fcntl(h.file, crt::fcntl_cmd::getlk, &query)};
     }},
    {"lseek", [](handles& h) { return crt_entry__lseek(h.pipe_read, 0, crt::seek_origin::set); },
     crt::err::spipe,
     [](handles& h) { return crt_entry__lseek(h.file, 1, crt::seek_origin::set); }},
    {"ioctl",
     [](handles& h) {
       int waiting = 0;
       return long{crt_entry__ioctl(h.closed, crt::ioctl_request::bytes_waiting, &waiting)};
     },
     crt::err::badf,
     [](handles& h) {
       // No byte need be waiting: 0 is a valid count, and the call's own result tells whether it
       // worked.
       int waiting = 0;
       return long{crt_entry__ioctl(h.near, crt::ioctl_request::bytes_waiting, &waiting)};
     }},
    {"close", [](handles& h) { return long{crt::close(h.closed)}; }, crt::err::badf,
     [](handles& h) {
       const long result = crt::close(h.file);
       // Set even if the close failed, so that the destructor does not close a number that is no
       // longer this object's.
       h.file = -1;
       return result;
     }},
};

const entry_case socket_cases[] = {
    {"socket", [](handles&) { return long{crt::socket(12345, SOCK_STREAM, 0)}; },
     crt::err::afnosupport,
     [](handles&) {
       // The result is kept after the close because only its sign matters to the test.
       const int handle = crt::socket(AF_INET, SOCK_STREAM, 0);
       if (handle >= 0) ::close(handle);
       return long{handle};
     }},
    {"impsockhandle", [](handles& h) { return long{crt::impsockhandle(h.pipe_read, 0)}; },
     crt::err::notsock, [](handles& h) { return long{crt::impsockhandle(h.near, 0)}; }},
    {"bind",
     [](handles& h) {
       // The listener already holds this address and port, which makes the bind fail; the
       // succeeding call uses port 0 and gets a free one.
       return long{
           crt::bind(h.unconnected, as_address(&h.listen_address), sizeof h.listen_address)};
     },
     crt::err::addrinuse,
     [](handles& h) {
       sockaddr_in any = loopback_any_port();
       return long{crt::bind(h.unconnected, as_address(&any), sizeof any)};
     }},
    {"listen", [](handles& h) { return long{crt::listen(h.udp, 1)}; }, crt::err::opnotsupp,
     [](handles& h) { return long{crt::listen(h.unconnected, 1)}; }},
    {"shutdown", [](handles& h) { return long{crt::shutdown(h.unconnected, SHUT_RDWR)}; },
     crt::err::notconn, [](handles& h) { return long{crt::shutdown(h.near, SHUT_WR)}; }},
    {"getsockname",
     [](handles& h) {
       sockaddr_in address{};
       std::uint32_t length = sizeof address;
       return long{crt::getsockname(h.pipe_read, as_address(&address), &length)};
     },
     crt::err::notsock,
     [](handles& h) {
       sockaddr_in address{};
       std::uint32_t length = sizeof address;
       return long{crt::getsockname(h.near, as_address(&address), &length)};
     }},
    {"getpeername",
     [](handles& h) {
       sockaddr_in address{};
       std::uint32_t length = sizeof address;
       return long{crt::getpeername(h.unconnected, as_address(&address), &length)};
     },
     crt::err::notconn,
     [](handles& h) {
       sockaddr_in address{};
       std::uint32_t length = sizeof address;
       return long{crt::getpeername(h.near, as_address(&address), &length)};
     }},
    {"getsockopt", [](handles& h) { return option_call(h.near, NO_SUCH_OPTION, false); },
     crt::err::noprotoopt, [](handles& h) { return option_call(h.near, SO_TYPE, false); }},
    {"setsockopt", [](handles& h) { return option_call(h.near, NO_SUCH_OPTION, true); },
     crt::err::noprotoopt, [](handles& h) { return option_call(h.near, SO_REUSEADDR, true); }},
    {"gethostname",
     [](handles&) {
       // A length of 0 leaves no room even for the closing null, so the name cannot fit, whatever
       // it is.
       char name[1];
       return long{crt::gethostname(name, 0)};
     },
     crt::err::nametoolong,
     [](handles&) {
       char name[256];
       return long{crt::gethostname(name, sizeof name)};
     }},
};

// The two host look-ups fail with a resolver code, while the others in this table fail with an
// ordinary errno number. Several successes rely on entries in the host's databases, such as the
// network "loopback" and the service "ftp".
const entry_case resolver_cases[] = {
    {"gethostbyname",
     [](handles&) {
       return found<hostent>([&](auto* entry) { return crt::gethostbyname(nullptr, entry); });
     },
     crt::resolver::host_not_found,
     [](handles&) {
       return found<hostent>([&](auto* entry) { return crt::gethostbyname("localhost", entry); });
     }},
    {"gethostbyaddr",
     [](handles&) {
       // The address is a good one; the length of -1 passed with it is what makes the look-up
       // fail.
       const in_addr loopback{htonl(INADDR_LOOPBACK)};
       return found<hostent>(
           [&](auto* entry) { return crt::gethostbyaddr(&loopback, -1, AF_INET, entry); });
     },
     crt::resolver::host_not_found,
     [](handles&) {
       const in_addr loopback{htonl(INADDR_LOOPBACK)};
       return found<hostent>([&](auto* entry) {
         return crt::gethostbyaddr(&loopback, sizeof loopback, AF_INET, entry);
       });
     }},
    {"gethostid",
     [](handles&) {
       // The fault is injected because asking for the host's id has no argument that could be
       // wrong.
       platform::faults::fail_next(platform::faults::fault::host_id, 1);
       long id = 0;
       return long{crt::gethostid(&id)};
     },
     crt::err::nosys,
     [](handles&) {
       long id = 0;
       // The id comes back through the pointer and the result is only a status, so an id of -1
       // would not look like a failure.
       return long{crt::gethostid(&id)};
     }},
    {"getnetbyname",
     [](handles&) {
       return found<netent>(
           [&](auto* entry) { return crt::getnetbyname("no-such-network", entry); });
     },
     crt::err::noent,
     [](handles&) {
       return found<netent>([&](auto* entry) { return crt::getnetbyname("loopback", entry); });
     }},
    {"getnetbyaddr",
     [](handles&) {
       return found<netent>([&](auto* entry) { return crt::getnetbyaddr(0x0a0b0c00, entry); });
     },
     crt::err::noent,
     [](handles&) {
       return found<netent>([&](auto* entry) { return crt::getnetbyaddr(0x7f000000, entry); });
     }},
    {"getprotobyname",
     [](handles&) {
       return found<protoent>(
           [&](auto* entry) { return crt::getprotobyname("no-such-protocol", entry); });
     },
     crt::err::noent,
     [](handles&) {
       return found<protoent>([&](auto* entry) { return crt::getprotobyname("tcp", entry); });
     }},
    {"getprotobynumber",
     [](handles&) {
       return found<protoent>([&](auto* entry) { return crt::getprotobynumber(-7, entry); });
     },
     crt::err::noent,
     [](handles&) {
       return found<protoent>(
           [&](auto* entry) { return crt::getprotobynumber(IPPROTO_UDP, entry); });
     }},
    {"getservbyname",
     [](handles&) {
       return found<servent>(
           [&](auto* entry) { return crt::getservbyname("no-such-service", "tcp", entry); });
     },
     crt::err::noent,
     [](handles&) {
       return found<servent>([&](auto* entry) { return crt::getservbyname("ftp", "tcp", entry); });
     }},
    {"getservbyport",
     [](handles&) {
       return found<servent>(
           [&](auto* entry) { return crt::getservbyport(htons(1), "no-such-protocol", entry); });
     },
     crt::err::noent,
     [](handles&) {
       // Ports go in network byte order, hence htons, unlike the network numbers above.
       return found<servent>(
           [&](auto* entry) { return crt::getservbyport(htons(21), "tcp", entry); });
     }},
};

// The name becomes part of the test's name, so it must be unique within its table and hold only
// letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<entry_case>& info) { return info.param.name; }

class CrtErrorNumbers : public testing::TestWithParam<entry_case> {};

TEST_P(CrtErrorNumbers, FailureStoresTheCRuntimesNumber) {
  // Built before errno is marked, because the host calls in the constructor may change errno
  // themselves.
  handles h;
  errno = SENTINEL;
  EXPECT_EQ(GetParam().fails(h), -1);
  EXPECT_EQ(errno, GetParam().error);
}

TEST_P(CrtErrorNumbers, SuccessLeavesErrnoAsItWas) {
  handles h;
  errno = SENTINEL;
  // Success may be a byte count, a handle, an offset or plain 0, so only -1 is ruled out.
  EXPECT_NE(GetParam().succeeds(h), -1);
  EXPECT_EQ(errno, SENTINEL);
}

// Each row runs through both tests above, so the 12 transfer rows give 24 tests, with names that
// end in the row's own.
INSTANTIATE_TEST_SUITE_P(Transfers, CrtErrorNumbers, testing::ValuesIn(transfer_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Handles, CrtErrorNumbers, testing::ValuesIn(handle_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Sockets, CrtErrorNumbers, testing::ValuesIn(socket_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Resolver, CrtErrorNumbers, testing::ValuesIn(resolver_cases), case_name);

// The enumeration entries report no failure of their own (an end of the
// database is a null answer); walking a database leaves errno as it was.
TEST(CrtErrorNumbersEnumeration, WalkingTheDatabasesLeavesErrnoAsItWas) {
  // The mark is set once for the whole walk, so after a first mismatch the later checks fail too,
  // and the first name reported is the database to look at.
  errno = SENTINEL;
  crt_entry_sethostent(0);
  // Hosts are walked to the end, so reaching the end is covered as well; of the other databases
  // only the first entry is read.
  while (crt_entry_gethostent() != nullptr) {
  }
  crt_entry_endhostent();
  EXPECT_EQ(errno, SENTINEL) << "hosts";
  crt_entry_setprotoent(0);
  EXPECT_NE(crt_entry_getprotoent(), nullptr);
  crt_entry_endprotoent();
  EXPECT_EQ(errno, SENTINEL) << "protocols";
  crt_entry_setservent(0);
  EXPECT_NE(crt_entry_getservent(), nullptr);
  crt_entry_endservent();
  EXPECT_EQ(errno, SENTINEL) << "services";
  crt_entry_setnetent(0);
  EXPECT_NE(crt_entry_getnetent(), nullptr);
  crt_entry_endnetent();
  EXPECT_EQ(errno, SENTINEL) << "networks";
  EXPECT_EQ(crt_entry_res_init(), 0);
  EXPECT_EQ(errno, SENTINEL) << "res_init";
}

}  // namespace
