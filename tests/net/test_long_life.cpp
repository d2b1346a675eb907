// A long life: each kind of operation that makes or ends a handle or a
// semaphore, run many times over, must leave the platform's count of open
// semaphores and the process's open descriptors where they began.  A leak
// of one per operation shows as hundreds; the counts stay small enough to
// run on two processors beside the rest of the suite, where a signal's
// hand-over waits for a processor each time, and under the sanitizers,
// where a thread's creation costs about a millisecond.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <platform/inspect.h>
#include <tarnwell.h>

#include "core/thread_record.h"
#include "eventually.h"
#include "library_threads.h"

namespace {

using test_support::join;
using test_support::start_thread;
using test_support::wait_until;

long open_descriptors() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  long count = 0;
  for (dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  closedir(directory);
  return count - 1;  // the directory's own
}

struct levels {
  unsigned semaphores;
  long descriptors;
  bool operator==(const levels&) const = default;
};

levels measure() { return {platform::inspect::open_semaphores(), open_descriptors()}; }

std::atomic<long> handled{0};
void count_handled(int) { handled.fetch_add(1); }

// A thread that waits `count` times in `wait`, each wait ended by a signal
// whose handler returns: the wait comes back with EINTR and the thread waits
// again.  The sender signals only once the thread is inside its next wait,
// so that every signal ends one wait.
void waits_left_through_a_handler(int count, std::uint32_t wait_state, std::function<int()> wait) {
  std::atomic<int> waits_begun{0}, interrupted{0};
  const pthread_t waiter = start_thread([&] {
    struct sigaction action {};
    action.sa_handler = count_handled;
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    for (int i = 0; i < count; ++i) {
      waits_begun.store(i + 1);
      if (wait() != 0 && errno == EINTR) interrupted.fetch_add(1);
    }
  });
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(wait_until([&] {
      return waits_begun.load() == i + 1 && waiter->state.load() == wait_state;
    })) << "wait "
        << i;
    const long before = handled.load();
    ASSERT_EQ(pthread_kill(waiter, SIGUSR1), 0);
    ASSERT_TRUE(wait_until([&] { return handled.load() > before; })) << "wait " << i;
  }
  join(waiter);
  EXPECT_EQ(interrupted.load(), count);
}

// A loopback pair through the library's calls.
struct socket_pair {
  int near = -1, far = -1;
  socket_pair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    near = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(near, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    far = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~socket_pair() {
    close(near);
    close(far);
  }
};

struct long_life_case {
  const char* name;
  int count;
  std::function<void(int)> run;
};

TEST(LongLife, EveryKindOfOperationGivesBackItsSemaphoresAndHandles) {
  // The first of each kind may make what the process keeps for good (the
  // module table, the select helper's first pieces): once each, before the
  // counts are taken.
  const long_life_case cases[] = {
      {"create and join", 2000,
       [](int count) {
         for (int i = 0; i < count; ++i) {
           pthread_t thread = nullptr;
           ASSERT_EQ(pthread_create(
                         &thread, nullptr, [](void* arg) -> void* { return arg; }, nullptr),
                     0);
           ASSERT_EQ(pthread_join(thread, nullptr), 0);
         }
       }},
      {"mutex init and destroy", 50000,
       [](int count) {
         for (int i = 0; i < count; ++i) {
           pthread_mutex_t mutex;
           ASSERT_EQ(pthread_mutex_init(&mutex, nullptr), 0);
           ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
           ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
           ASSERT_EQ(pthread_mutex_destroy(&mutex), 0);
         }
       }},
      {"condition init, wait and destroy", 20000,
       [](int count) {
         pthread_mutex_t mutex;
         ASSERT_EQ(pthread_mutex_init(&mutex, nullptr), 0);
         for (int i = 0; i < count; ++i) {
           pthread_cond_t cond;
           ASSERT_EQ(pthread_cond_init(&cond, nullptr), 0);
           // A signal with nobody waiting makes the next wait return at once.
           ASSERT_EQ(pthread_cond_signal(&cond), 0);
           ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
           ASSERT_EQ(pthread_cond_wait(&cond, &mutex), 0);
           ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
           ASSERT_EQ(pthread_cond_destroy(&cond), 0);
         }
         ASSERT_EQ(pthread_mutex_destroy(&mutex), 0);
       }},
      {"_pause left through a handler", 1000,
       [](int count) {
         waits_left_through_a_handler(count, tarnwell::THREAD_SIGNAL_WAIT, [] { return _pause(); });
       }},
      {"_sleep2 left through a handler", 1000,
       [](int count) {
         waits_left_through_a_handler(count, tarnwell::THREAD_SLEEP_WAIT,
                                      [] { return _sleep2(60000); });
       }},
      {"select with a time-out", 500,
       [](int count) {
         socket_pair pair;
         for (int i = 0; i < count; ++i) {
           fd_set readable;
           FD_ZERO(&readable);
           FD_SET(pair.far, &readable);
           // A time-out that is not zero waits through the polling thread;
           // running out is -1 with ETIMEDOUT.
           timeval timeout{0, 1000};
           ASSERT_EQ(select(pair.far + 1, &readable, nullptr, nullptr, &timeout), -1);
           ASSERT_EQ(errno, ETIMEDOUT);
         }
       }},
      {"select without a time-out", 1000,
       [](int count) {
         socket_pair pair;
         for (int i = 0; i < count; ++i) {
           char byte = 'x';
           ASSERT_EQ(send(pair.near, &byte, 1, 0), 1);
           fd_set readable;
           FD_ZERO(&readable);
           FD_SET(pair.far, &readable);
           ASSERT_EQ(select(pair.far + 1, &readable, nullptr, nullptr, nullptr), 1);
           ASSERT_EQ(recv(pair.far, &byte, 1, 0), 1);
         }
       }},
      {"dlopen and dlclose", 2000,
       [](int count) {
         for (int i = 0; i < count; ++i) {
           void* module = dlopen("TWDLANSWER", 0);
           ASSERT_NE(module, nullptr);
           ASSERT_EQ(dlclose(module), 0);
         }
       }},
      {"socket open and close", 10000,
       [](int count) {
         for (int i = 0; i < count; ++i) {
           const int handle = socket(AF_INET, SOCK_STREAM, 0);
           ASSERT_GE(handle, 0);
           ASSERT_EQ(close(handle), 0);
         }
       }},
  };
  for (const long_life_case& c : cases) c.run(1);

  for (const long_life_case& c : cases) {
    SCOPED_TRACE(c.name);
    const levels before = measure();
    c.run(c.count);
    // Helper threads (select's) close what they hold a moment after the
    // call that made them has returned.
    wait_until([&] { return measure() == before; });
    const levels after = measure();
    EXPECT_EQ(after.semaphores, before.semaphores) << c.count << " operations";
    EXPECT_EQ(after.descriptors, before.descriptors) << c.count << " operations";
  }
}

}  // namespace
