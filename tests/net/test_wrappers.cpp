// The socket and resolver wrappers: handle registration, the host look-up
// rule with h_errno, inet_addr and inet_ntoa, and the byte-order calls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <platform/crt.h>
#include <platform/faults.h>

#include <cstring>
#include <random>
#include <string>

namespace {
// The C runtime's own host look-up, reached before tarnwell.h maps the name.
int crt_lookup_host(const char* name) {
  // The look-up reports a failure through its status and leaves the code in errno, so the answer
  // here is 0 for success and the runtime's own code otherwise. The entry itself is dropped.
  hostent* found = nullptr;
  return crt::gethostbyname(name, &found) == 0 ? 0 : errno;
}
// The host's own id, before tarnwell.h maps the name.
long host_id() { return ::gethostid(); }
}  // namespace

#include <tarnwell.h>

#include "inet_addr_reference.h"

namespace {

using inet_addr_reference::NOT_AN_ADDRESS;
using inet_addr_reference::reference_inet_addr;

// The four bytes of an address in memory order, as text.
std::string bytes_of(std::uint32_t address) {
  unsigned char b[4];
  std::memcpy(b, &address, sizeof b);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// --- inet_addr ---------------------------------------------------------------------

struct address_case {
  const char* text;
  const char* bytes;  // null: not an address
};

TEST(InetAddr, TableOfTexts) {
  const address_case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"10", "0.0.0.10"},
      {"0x7f.1", "127.0.0.1"},
      {"1.300", "1.0.1.44"},
      {"1.2.300.4", "1.2.44.4"},
      {"1.2.3.4 ", "1.2.3.4"},
      {"1.2.3.4\tx", "1.2.3.4"},
      {"010.0x10.1", "8.16.0.1"},
      {"0", "0.0.0.0"},
      // A part beyond the C runtime's 32-bit long reads as its largest
      // value, whatever its notation.
      {"4294967295", "127.255.255.255"},
      {"3000000000", "127.255.255.255"},
      {"0x100000001", "127.255.255.255"},
      {"1.077777777777", "1.255.255.255"},
      {"1.2.99999999999999999999999", "1.2.255.255"},
      {"256.1.1.1", "0.1.1.1"},
      {"1.2.3.4x", nullptr},
      {"1..2", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.", nullptr},
      {"", nullptr},
      {" 1.2.3.4", nullptr},
      {"x1", nullptr},
      {"0x", nullptr},
      {"08", nullptr},
      {"255.255.255.255", nullptr},
      {"1.-2", nullptr},
  };
  for (const address_case& c : cases) {
    const std::uint32_t got = inet_addr(c.text);
    if (c.bytes == nullptr) {
      EXPECT_EQ(got, NOT_AN_ADDRESS) << '"' << c.text << '"';
    } else {
      EXPECT_EQ(bytes_of(got), c.bytes) << '"' << c.text << '"';
    }
  }
  // A null pointer gets the answer of an unreadable text.
  EXPECT_EQ(inet_addr(nullptr), NOT_AN_ADDRESS);
}

TEST(InetAddr, AgreesWithAReferenceOverGeneratedTexts) {
  // Repetition weights the draw: 40 of the 52 characters are digits and 4 are dots, so that many
  // texts come close to an address while hex marks, a bad letter, blanks and a sign still turn up.
  static const char alphabet[] = "0123456789012345678901234567890123456789....xXaFg -\t";
  // The seed is fixed, so each run tries the same texts and a disagreement can be repeated.
  std::mt19937 random(2024);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Lengths run from 0 to 13, so the empty text is among those tried. The index below leaves out
    // the alphabet's closing null, which would otherwise cut a text short.
    const int length = static_cast<int>(random() % 14);
    for (int k = 0; k < length; ++k) text += alphabet[random() % (sizeof alphabet - 1)];
    // An assertion stops at the first disagreement; an expectation could report up to 200000 of
    // them.
    ASSERT_EQ(inet_addr(text.c_str()), reference_inet_addr(text.c_str())) << '"' << text << '"';
  }
}

// --- inet_ntoa, _swapl, _swaps ----------------------------------------------------

TEST(InetNtoa, WritesTheBytesInMemoryOrderIntoOneSharedBuffer) {
  in_addr loopback{};
  loopback.s_addr = inet_addr("127.0.0.1");
  char* first = inet_ntoa(loopback);
  // This has to be checked before the second call, which overwrites the same buffer.
  EXPECT_STREQ(first, "127.0.0.1");
  in_addr widest{};
  // All bits set is the same in either byte order and gives the longest text, 15 characters and
  // the null.
  widest.s_addr = 0xFFFFFFFFu;
  char* second = inet_ntoa(widest);
  // The older pointer now shows the newer address, so a caller that needs a text beyond the next
  // call must copy it.
  EXPECT_EQ(second, first);
  EXPECT_STREQ(first, "255.255.255.255");
}

TEST(ByteOrder, SwapsExchangeBytesAndTwiceGiveTheValueBack) {
  // The bytes 12 34 become 34 12 on a host of either byte order, because the swap works on the
  // value and is not a conversion from the host's order.
  EXPECT_EQ(_swaps(0x1234), 0x3412);
  EXPECT_EQ(_swapl(0x12345678u), 0x78563412u);
  for (std::uint32_t value : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(_swapl(_swapl(value)), value);
  }
}

// --- host look-ups --------------------------------------------------------------------

// The host resolver refuses a label longer than 63 characters before it
// asks anybody.
const std::string refused_name = std::string(70, 'a') + ".invalid";

TEST(HostLookups, SuccessLeavesHerrnoAndErrno) {
  // The two numbers are marks: whatever the look-ups store on their way to a success must not show
  // in either variable afterwards.
  h_errno = 77;
  errno = 1234;
  hostent* found = gethostbyname("localhost");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->h_addrtype, AF_INET);
  const in_addr loopback{inet_addr("127.0.0.1")};
  // Like the look-up by name above, this needs a host that can name its loopback address.
  EXPECT_NE(gethostbyaddr(&loopback, sizeof loopback, AF_INET), nullptr);
  EXPECT_EQ(h_errno, 77);
  EXPECT_EQ(errno, 1234);
}

TEST(HostLookups, FailureSetsHerrnoToTheResolversCodeAndRestoresErrno) {
  // The expected code is taken from the runtime's own entry, because which code a refused name
  // gets is the host resolver's choice. A 0 here would leave nothing to compare with, hence the
  // assertion.
  const int resolver_code = crt_lookup_host(refused_name.c_str());
  ASSERT_NE(resolver_code, 0);

  // Cleared first, so that a code left by the direct call above cannot pass for one stored by the
  // wrapper.
  h_errno = 0;
  errno = 1234;
  EXPECT_EQ(gethostbyname(refused_name.c_str()), nullptr);
  EXPECT_EQ(h_errno, resolver_code);
  EXPECT_GE(h_errno, 1);
  EXPECT_LE(h_errno, 4);
  EXPECT_EQ(errno, 1234);
}

TEST(HostLookups, FailureCodesAboveFourBecomeNoRecovery) {
  // Each pair is the errno the look-up is made to fail with and the h_errno expected from it: 4
  // passes through as it is, while 5 and 60 lie above the resolver's range and both read 3.
  const int cases[][2] = {{1, 1}, {2, 2}, {4, 4}, {5, 3}, {60, 3}};
  for (const auto& c : cases) {
    platform::faults::fail_next_host_lookup(c[0]);
    errno = 1234;
    EXPECT_EQ(gethostbyname("localhost"), nullptr);
    EXPECT_EQ(h_errno, c[1]) << "errno " << c[0];
    EXPECT_EQ(errno, 1234);
  }
  // The injected failure also reaches the look-up by address, which hands on its code in the same
  // way.
  platform::faults::fail_next_host_lookup(2);
  const in_addr loopback{inet_addr("127.0.0.1")};
  EXPECT_EQ(gethostbyaddr(&loopback, sizeof loopback, AF_INET), nullptr);
  EXPECT_EQ(h_errno, 2);
}

// h_errno is one exported variable: every spelling of it is the library's.
TEST(HostLookups, HerrnoIsTheLibrarysExportedData) {
  // Comparing addresses shows that both spellings name one variable; equal values could be a
  // coincidence.
  EXPECT_EQ(&h_errno, &tarnwell_h_errno);
  h_errno = 5;
  ASSERT_NE(crt_lookup_host(refused_name.c_str()), 0);
  EXPECT_EQ(h_errno, 5) << "the C runtime's entry does not write it";
}

TEST(OtherLookups, EntriesOrNullWithoutTouchingHerrno) {
  // Only the host look-ups report through h_errno, so this mark must outlast both the answers
  // found and the null ones below.
  h_errno = 9;
  protoent* tcp = getprotobyname("tcp");
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->p_proto, IPPROTO_TCP);
  EXPECT_NE(getprotobynumber(IPPROTO_UDP), nullptr);
  EXPECT_EQ(getprotobyname("no-such-protocol"), nullptr);
  EXPECT_EQ(getservbyname("no-such-service", "tcp"), nullptr);
  // The unknown protocol is what makes this fail, whatever service the host lists for port 1.
  EXPECT_EQ(getservbyport(htons(1), "no-such-protocol"), nullptr);
  EXPECT_EQ(getnetbyname("no-such-network"), nullptr);
  EXPECT_EQ(h_errno, 9);
}

// The host's id, or -1 with errno as the C runtime's entry left it.
TEST(HostId, TheHostsIdOrMinusOneWithTheEntrysErrno) {
  errno = 1234;
  const long id = gethostid();
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(id, host_id());
  // One failure is armed and the next call uses it up, so the last call of this test gets the real
  // id again.
  platform::faults::fail_next(platform::faults::fault::host_id, 1);
  EXPECT_EQ(gethostid(), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(gethostid(), host_id());
}

// --- socket calls -----------------------------------------------------------------------

bool is_open(int handle) { return fcntl(handle, F_GETFD) != -1; }

// The handle the host gives out next.
int next_handle() {
  // The host gives out the lowest free number, so the one just closed is the next to be used. This
  // holds only while nothing else opens or closes a handle in between.
  const int probe = ::dup(0);
  ::close(probe);
  return probe;
}

TEST(NewSockets, SocketIsRegisteredOrClosed) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  EXPECT_EQ(*crt::fd_init(s), crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE);
  close(s);

  // The failing call returns -1 and so hides the number of the socket it made. Predicting that
  // number beforehand is the only way to look for a leak afterwards.
  const int expected = next_handle();
  platform::faults::fail_next(platform::faults::fault::handle_table_entry, 1);
  errno = 0;
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_FALSE(is_open(expected)) << "the socket without an entry was left open";

  EXPECT_EQ(socket(AF_INET, 12345, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(NewSockets, ImportedHandleIsRegisteredOrLeftOpen) {
  // Made with the host's own call, so that the import is what registers it.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(_impsockhandle(s, 0), s);
  EXPECT_EQ(*crt::fd_init(s), crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE);
  *crt::fd_init(s) = 0;
  platform::faults::fail_next(platform::faults::fault::handle_table_entry, 1);
  EXPECT_EQ(_impsockhandle(s, 0), -1);
  EXPECT_EQ(errno, EMFILE);
  // The handle belonged to the caller before the call, so a failed import leaves it open, whereas
  // a failed socket() closes the one it made itself.
  EXPECT_TRUE(is_open(s));
  ::close(s);
  EXPECT_EQ(_impsockhandle(s, 0), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(PassedThrough, ResultsAndErrnoComeFromTheCRuntime) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  int value = 0;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
  EXPECT_EQ(value, 1);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(s, 1), 0);
  // The length is both input and output, so it is set to the full size of the buffer before the
  // call.
  length = sizeof address;
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // The address was bound with port 0, which asks the host to choose one; the choice shows only
  // here.
  EXPECT_NE(address.sin_port, 0);
  EXPECT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&address), &length), -1);
  EXPECT_EQ(errno, ENOTCONN);
  EXPECT_EQ(shutdown(s, 12345), -1);
  EXPECT_EQ(errno, EINVAL);
  close(s);
  // The number is still unused, since nothing was opened after the close, so it must be refused as
  // a bad handle.
  EXPECT_EQ(listen(s, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &value, &length), -1);
  EXPECT_EQ(errno, EBADF);
  char name[256] = {};
  EXPECT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_NE(name[0], '\0');
}

}  // namespace
