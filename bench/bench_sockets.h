// A connected loopback TCP pair for the socket workloads, made with the
// socket calls of the library under test.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_threads.h"

struct bench_connection {
  int near = -1;
  int far = -1;
};

inline bench_connection bench_connect() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), length);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  bench_connection c;
  c.near = socket(AF_INET, SOCK_STREAM, 0);
  connect(c.near, reinterpret_cast<sockaddr*>(&address), length);
  c.far = accept(listener, nullptr, nullptr);
  close(listener);
  // Each byte goes out at once, as a request/response protocol wants.
  const int one = 1;
  setsockopt(c.near, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(c.far, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

inline void bench_disconnect(const bench_connection& c) {
  close(c.near);
  close(c.far);
}
