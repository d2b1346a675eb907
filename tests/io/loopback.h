// Loopback sockets for the handle and socket call tests, made with the
// library's own calls so that they are registered as sockets.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tarnwell.h>

namespace loopback {

// A listener on a loopback port of its own, through the library's calls.
struct loopback_listener {
  int handle = -1;
  sockaddr_in address{};
  explicit loopback_listener(int backlog = 16) {
    handle = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(handle, backlog), 0);
    EXPECT_EQ(getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length), 0);
  }
  ~loopback_listener() { close(handle); }
  int dial() const {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return client;
  }
};

// A connected pair: near is the test's end, far the thread's.
struct connection {
  loopback_listener listener;
  int near = -1;
  int far = -1;
  connection() {
    near = listener.dial();
    far = accept(listener.handle, nullptr, nullptr);
    EXPECT_GE(far, 0);
  }
  ~connection() {
    close(near);
    close(far);
  }
};

}  // namespace loopback
