// The standard C++ headers parsed after tarnwell.h still compile (none of
// their inline code uses a spelling the header refuses), and the C runtime
// calls it maps are reached through std:: as well.
#include <tarnwell.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <latch>
#include <semaphore>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

static std::atomic<int> usr1_runs{0};
static void on_usr1(int sig) { usr1_runs += sig == SIGUSR1; }

int main() {
  // libstdc++'s own locking, parsed after the header, keeps the host's.
  std::shared_mutex shared;
  { std::shared_lock lock(shared); }
  std::counting_semaphore<2> tokens(1);
  tokens.acquire();
  tokens.release();

  if (std::string(std::strerror(ETIMEDOUT)) != "Connection timed out") {
    std::cerr << "std::strerror is not the C runtime's: " << std::strerror(ETIMEDOUT) << "\n";
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = on_usr1;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, nullptr) != 0 || raise(SIGUSR1) != 0 || usr1_runs != 1) {
    std::cerr << "sigaction in C++ did not reach the library\n";
    return 1;
  }
  // A stream's read, write, open and close keep their names: only calls
  // with the POSIX call's count of arguments are mapped.
  const char* const path = "cxx_headers_after_tarnwell.txt";
  {
    std::ofstream out;
    out.open(path, std::ios::out | std::ios::trunc);
    out.write("text", 4);
    out.close();
  }
  char text[5] = {};
  std::ifstream in(path);
  in.read(text, 4);
  in.close();
  std::remove(path);
  if (std::string(text) != "text") {
    std::cerr << "a stream's read or write went astray: " << text << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
