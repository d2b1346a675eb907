// A one-byte request and its one-byte answer over loopback TCP between two
// threads, through send and recv; one operation is the round trip.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_sockets.h"
#include "bench_threads.h"
#include "harness.h"

namespace {

bench_connection connection;

void setup() { connection = bench_connect(); }

std::uint64_t run(std::uint64_t iterations) {
  bench_on_threads(2, [iterations](int side) {
    const int mine = side == 0 ? connection.near : connection.far;
    char byte = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
      if (side == 0) {
        send(mine, &byte, 1, 0);
        recv(mine, &byte, 1, 0);
      } else {
        recv(mine, &byte, 1, 0);
        send(mine, &byte, 1, 0);
      }
    }
  });
  return iterations;
}

void teardown() { bench_disconnect(connection); }

}  // namespace

const bench_workload workload = {"socket_pingpong", "1-byte round trip over loopback TCP", setup,
                                 run, teardown};
