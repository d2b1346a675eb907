// Calls made through the library's forwarders behave as the platform's C
// runtime does: its heap (and its faults), its errno, its thread ids, its
// clock, and the host resolver behind the enumeration calls.
#include <platform/crt.h>
#include <platform/faults.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

template <class Function>
Function* forwarder(const char* name) {
  static void* const lib = dlopen(TARNWELL_LIBRARY, RTLD_NOW);
  void* entry = dlvsym(lib, name, "TARNWELL_1");
  EXPECT_NE(entry, nullptr) << name;
  return reinterpret_cast<Function*>(entry);
}

TEST(Forwarders, HeapIsTheCRuntimesAndFailsWithIt) {
  auto* fwd_malloc = forwarder<void*(std::size_t)>("malloc");
  auto* fwd_free = forwarder<void(void*)>("free");
  void* block = fwd_malloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, 64);
  fwd_free(block);

  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  EXPECT_EQ(fwd_malloc(64), nullptr);
  EXPECT_EQ(*crt::errno_location(), crt::err::nomem);
  EXPECT_NE(block = fwd_malloc(64), nullptr);
  fwd_free(block);
}

TEST(Forwarders, TextCallsGiveTheCRuntimesResults) {
  char buffer[32];
  EXPECT_EQ(forwarder<int(char*, std::size_t, const char*, ...)>("snprintf")(buffer, sizeof buffer,
                                                                             "%d-%s", 42, "x"),
            4);
  EXPECT_STREQ(buffer, "42-x");
  EXPECT_EQ(forwarder<std::size_t(const char*)>("strlen")(buffer), 4u);
  char* end = nullptr;
  EXPECT_EQ(forwarder<long(const char*, char**, int)>("strtol")("0x1f!", &end, 16), 31);
  EXPECT_STREQ(end, "!");
}

TEST(Forwarders, ErrnoAndThreadIdsAreTheCallersOwn) {
  forwarder<void(int)>("_setsyserrno")(crt::err::nametoolong);
  EXPECT_EQ(*crt::errno_location(), crt::err::nametoolong);
  EXPECT_EQ(forwarder<int*()>("_errno")(), crt::errno_location());
  EXPECT_EQ(forwarder<int()>("_gettid")(), crt::gettid());
  EXPECT_EQ(forwarder<unsigned*()>("__threadid")(), crt::threadid());
  EXPECT_EQ(forwarder<int()>("_getpid")(), crt::getpid());
}

TEST(Forwarders, ClockIsTheCRuntimes) {
  const std::int64_t before = crt::time();
  std::time_t stored = 0;
  const std::time_t answered = forwarder<std::time_t(std::time_t*)>("time")(&stored);
  EXPECT_EQ(stored, answered);
  EXPECT_GE(answered, before);
  timeval now{};
  EXPECT_EQ(forwarder<int(timeval*, void*)>("_gettimeofday")(&now, nullptr), 0);
  EXPECT_GE(now.tv_sec, answered);
  EXPECT_LT(now.tv_usec, 1000000);
}

// The socket and resolver entries with two leading underscores are the C
// runtime's own, below the library's wrappers: a loopback socket made,
// bound, asked for its address and closed through them alone.
TEST(Forwarders, SocketAndResolverEntriesAreTheCRuntimes) {
  const int handle = forwarder<int(int, int, int)>("__socket")(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(handle, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(forwarder<int(int, const sockaddr*, std::uint32_t)>("__bind")(
                handle, reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
  sockaddr_in bound{};
  std::uint32_t length = sizeof bound;
  EXPECT_EQ(forwarder<int(int, sockaddr*, std::uint32_t*)>("__getsockname")(
                handle, reinterpret_cast<sockaddr*>(&bound), &length),
            0);
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_NE(bound.sin_port, 0);
  EXPECT_EQ(forwarder<int(int)>("__close")(handle), 0);
  EXPECT_EQ(forwarder<int(int)>("__close")(handle), -1);
  EXPECT_EQ(*crt::errno_location(), crt::err::badf);

  hostent* host = nullptr;
  EXPECT_EQ(forwarder<int(const char*, hostent**)>("__gethostbyname")("localhost", &host), 0);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->h_addrtype, AF_INET);
}

// The enumeration walks the host's own databases, so the forwarded calls
// must give what the host's calls give.
TEST(Forwarders, ResolverEnumerationsReachTheHostResolver) {
  ::sethostent(0);
  const hostent* host_first = ::gethostent();
  const std::string expected = host_first != nullptr ? host_first->h_name : "";
  ::endhostent();

  forwarder<void(int)>("sethostent")(0);
  const hostent* first = forwarder<hostent*()>("gethostent")();
  EXPECT_EQ(first != nullptr ? std::string(first->h_name) : "", expected);
  forwarder<void()>("endhostent")();

  EXPECT_EQ(forwarder<int()>("res_init")(), 0);
}

}  // namespace
