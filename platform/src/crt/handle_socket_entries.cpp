// The C runtime's socket and resolver entries with two leading underscores,
// and its handle table entries, each by its C name over the crt:: call.  The
// look-ups take the call's arguments and then the address of a result word.
#include <cstddef>
#include <cstdint>

#include <platform/crt.h>

#include "crt/entries.h"

// The result points at the live flag word in the handle table, so a write through it changes what
// later socket checks read. It is null for a handle outside 0 to HANDLE_LIMIT - 1, and flags left
// from another file are zeroed first.
CRT_ENTRY(std::uint32_t*, _fd_init, (int handle)) { return crt::fd_init(handle); }
// The table entry is cleared before the host closes the handle: afterwards the number may already
// be another thread's, whose new entry would be wiped.
CRT_ENTRY(int, __close, (int handle)) { return crt::close(handle); }

CRT_ENTRY(int, __socket, (int domain, int type, int protocol)) {
  return crt::socket(domain, type, protocol);
}
CRT_ENTRY(int, __impsockhandle, (int handle, int flags)) {
  return crt::impsockhandle(handle, flags);
}
CRT_ENTRY(int, __bind, (int socket, const struct sockaddr* address, std::uint32_t length)) {
  return crt::bind(socket, address, length);
}
CRT_ENTRY(int, __listen, (int socket, int backlog)) { return crt::listen(socket, backlog); }
CRT_ENTRY(int, __shutdown, (int socket, int how)) { return crt::shutdown(socket, how); }
CRT_ENTRY(int, __getsockname, (int socket, struct sockaddr* address, std::uint32_t* length)) {
  return crt::getsockname(socket, address, length);
}
CRT_ENTRY(int, __getpeername, (int socket, struct sockaddr* address, std::uint32_t* length)) {
  return crt::getpeername(socket, address, length);
}
CRT_ENTRY(int, __getsockopt,
          (int socket, int level, int option, void* value, std::uint32_t* length)) {
  return crt::getsockopt(socket, level, option, value, length);
}
CRT_ENTRY(int, __setsockopt,
          (int socket, int level, int option, const void* value, std::uint32_t length)) {
  return crt::setsockopt(socket, level, option, value, length);
}
CRT_ENTRY(int, __gethostname, (char* buffer, std::size_t length)) {
  return crt::gethostname(buffer, length);
}

// Shares one per-thread answer with __gethostbyaddr, so either call overwrites what the other
// returned. The result word is written only on success.
CRT_ENTRY(int, __gethostbyname, (const char* name, struct hostent** result)) {
  return crt::gethostbyname(name, result);
}
CRT_ENTRY(int, __gethostbyaddr,
          (const void* address, int length, int type, struct hostent** result)) {
  return crt::gethostbyaddr(address, length, type, result);
}
// The id itself is stored in the result word, not a pointer to an answer.
CRT_ENTRY(int, __gethostid, (long* result)) { return crt::gethostid(result); }
CRT_ENTRY(int, __getnetbyname, (const char* name, struct netent** result)) {
  return crt::getnetbyname(name, result);
}
// Only the low 32 bits of the network number are looked up: 0x10000007F on a 64-bit long becomes
// 0x7F, network 127.
CRT_ENTRY(int, __getnetbyaddr, (unsigned long network, struct netent** result)) {
  return crt::getnetbyaddr(network, result);
}
CRT_ENTRY(int, __getprotobyname, (const char* name, struct protoent** result)) {
  return crt::getprotobyname(name, result);
}
CRT_ENTRY(int, __getprotobynumber, (int number, struct protoent** result)) {
  return crt::getprotobynumber(number, result);
}
CRT_ENTRY(int, __getservbyname, (const char* name, const char* protocol, struct servent** result)) {
  return crt::getservbyname(name, protocol, result);
}
// The port goes to the host unconverted, in network byte order: port 80 is passed as 20480 on a
// little-endian machine. A null protocol matches any.
CRT_ENTRY(int, __getservbyport, (int port, const char* protocol, struct servent** result)) {
  return crt::getservbyport(port, protocol, result);
}
