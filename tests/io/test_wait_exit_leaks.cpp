// Every wait that a signal handler may leave through pthread_exit, left that
// way by many threads: whatever the wait made for itself (a private
// semaphore, a request block) must be given back all the same, or a
// program whose threads end this way runs out of semaphores.
#include <platform/inspect.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include <tarnwell.h>

#include "../signal/test_kill_support.h"
#include "lock_test_support.h"
#include "loopback.h"

namespace {

using kill_test::join;
using kill_test::start_thread;
using kill_test::wait_for_state;
using kill_test::wait_until;

constexpr int THREADS = 24;
constexpr int ROUNDS = 3;  // the first makes what stays made for good
constexpr std::uint16_t EXCLUSIVE = F_WRLCK;
constexpr long FAR_OFF_SECONDS = 100;
constexpr long LOCKED_BYTES = 10;

// A listener with room for every thread's connection.
struct thread_listener : loopback::loopback_listener {
  thread_listener() : loopback::loopback_listener(THREADS) {}
};

// What the waits of one round share: handles that never become ready, a
// condition nobody signals until the end, a file range held by another
// handle.
struct wait_objects {
  int idle_pair[2] = {-1, -1};
  thread_listener listener;
  // One for each thread: a signal for one thread ends no other's call.
  std::vector<std::unique_ptr<thread_listener>> idle_listeners;
  std::vector<int> idle_sockets;  // a connected end for each thread
  std::vector<int> peers;
  pthread_cond_t cond = nullptr;
  lock_test::scratch_file file;
  int lock_holder = -1;

  wait_objects() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, idle_pair), 0);
    for (int i = 0; i < THREADS; ++i) {
      const int client = socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&listener.address),
                        sizeof listener.address),
                0);
      idle_sockets.push_back(client);
      peers.push_back(accept(listener.handle, nullptr, nullptr));
      idle_listeners.push_back(std::make_unique<thread_listener>());
    }
    EXPECT_EQ(pthread_cond_init(&cond, nullptr), 0);
    lock_holder = file.open_handle();
    tw_flock held = lock_test::lock_record(EXCLUSIVE, 0, LOCKED_BYTES);
    EXPECT_EQ(_fcntl(lock_holder, F_SETLK, &held), 0);
  }
  ~wait_objects() {
    ::close(lock_holder);
    EXPECT_EQ(pthread_cond_destroy(&cond), 0);
    for (int handle : idle_sockets) ::close(handle);
    for (int handle : peers) ::close(handle);
    ::close(idle_pair[0]);
    ::close(idle_pair[1]);
  }
};

struct wait_kind {
  const char* name;
  std::uint32_t state;  // what the thread shows while it waits
  // The wait of thread `index`; it is never meant to return.
  void (*wait)(wait_objects& objects, int index);
  // Ends the waits that a signal does not end by itself.
  void (*after_kills)(wait_objects& objects);
};

void nothing_more(wait_objects&) {}
void broadcast(wait_objects& objects) { pthread_cond_broadcast(&objects.cond); }

timespec far_off_deadline() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return timespec{now.tv_sec + FAR_OFF_SECONDS, 0};
}

const wait_kind WAIT_KINDS[] = {
    {"pause", tarnwell::THREAD_SIGNAL_WAIT, [](wait_objects&, int) { _pause(); }, nothing_more},
    {"sigsuspend", tarnwell::THREAD_SIGNAL_WAIT,
     [](wait_objects&, int) {
       const tw_sigset_t nothing_blocked = 0;
       _sigsuspend(&nothing_blocked);
     },
     nothing_more},
    {"sleep", tarnwell::THREAD_SLEEP_WAIT, [](wait_objects&, int) { _sleep(FAR_OFF_SECONDS); },
     nothing_more},
    {"sleep2", tarnwell::THREAD_SLEEP_WAIT,
     [](wait_objects&, int) { _sleep2(FAR_OFF_SECONDS * 1000); }, nothing_more},
    {"select", tarnwell::THREAD_SELECT_WAIT,
     [](wait_objects& objects, int) {
       fd_set readable;
       FD_ZERO(&readable);
       FD_SET(objects.idle_pair[0], &readable);
       select(objects.idle_pair[0] + 1, &readable, nullptr, nullptr, nullptr);
     },
     nothing_more},
    // Without a mutex, so that the thread leaves none held when it ends.
    {"cond_wait", tarnwell::THREAD_COND_WAIT,
     [](wait_objects& objects, int) { pthread_cond_wait(&objects.cond, nullptr); }, broadcast},
    {"cond_timedwait", tarnwell::THREAD_COND_WAIT,
     [](wait_objects& objects, int) {
       const timespec deadline = far_off_deadline();
       pthread_cond_timedwait(&objects.cond, nullptr, &deadline);
     },
     broadcast},
    {"fcntl_lock", tarnwell::THREAD_WRITE_LOCK_WAIT,
     [](wait_objects& objects, int) {
       const int handle = objects.file.open_handle();
       tw_flock wanted = lock_test::lock_record(EXCLUSIVE, 0, LOCKED_BYTES);
       _fcntl(handle, F_SETLKW, &wanted);
     },
     nothing_more},
    {"locking", tarnwell::THREAD_WRITE_LOCK_WAIT,
     [](wait_objects& objects, int) {
       const int handle = objects.file.open_handle();
       _locking(handle, 1, LOCKED_BYTES);
     },
     nothing_more},
    {"recv", tarnwell::THREAD_INPUT_WAIT,
     [](wait_objects& objects, int index) {
       char byte = 0;
       recv(objects.idle_sockets[static_cast<std::size_t>(index)], &byte, 1, 0);
     },
     nothing_more},
    {"accept", tarnwell::THREAD_INPUT_WAIT,
     [](wait_objects& objects, int index) {
       accept(objects.idle_listeners[static_cast<std::size_t>(index)]->handle, nullptr, nullptr);
     },
     nothing_more},
};

std::string kind_name(const ::testing::TestParamInfo<wait_kind>& info) { return info.param.name; }

void end_the_thread(int) { pthread_exit(nullptr); }

void install_ending_handler() {
  const signal_action action{end_the_thread, 0, 0};
  ASSERT_EQ(_sigaction(SIGUSR1, &action, nullptr), 0);
}

class WaitLeftThroughPthreadExit : public ::testing::TestWithParam<wait_kind> {
 protected:
  // THREADS threads enter the wait together; each is sent SIGUSR1, whose
  // handler ends it.  A file lock wait ends with EINTR and leaves the
  // delivery to the thread's next safe point: the yield.
  void run_round() {
    const wait_kind& kind = GetParam();
    std::vector<pthread_t> threads;
    for (int index = 0; index < THREADS; ++index) {
      threads.push_back(start_thread([this, &kind, index] {
        install_ending_handler();
        kind.wait(objects_, index);
        pthread_yield();
        ADD_FAILURE() << "the handler did not end the thread";
      }));
    }
    for (pthread_t thread : threads) ASSERT_TRUE(wait_for_state(thread, kind.state));
    for (pthread_t thread : threads) ASSERT_EQ(pthread_kill(thread, SIGUSR1), 0);
    kind.after_kills(objects_);
    for (pthread_t thread : threads) join(thread);
    // A polling thread ends, giving back its request block, only once it
    // sees that its caller has gone.
    ASSERT_TRUE(wait_until([this] { return platform::inspect::live_threads() <= live_before_; }));
  }

  // Threads that end by returning: what a round costs the heap whatever
  // the threads did (their records stay).
  static long heap_blocks_of_plain_round() {
    const long before = platform::inspect::live_heap_blocks();
    std::vector<pthread_t> threads;
    for (int index = 0; index < THREADS; ++index) threads.push_back(start_thread([] {}));
    for (pthread_t thread : threads) join(thread);
    return platform::inspect::live_heap_blocks() - before;
  }

  wait_objects objects_;
  const unsigned live_before_ = platform::inspect::live_threads();
};

// Counted after a first round, which makes the semaphores that a process
// keeps once it has used a call (the polling threads' lock, say).
TEST_P(WaitLeftThroughPthreadExit, GivesBackWhatTheWaitMade) {
  run_round();
  const long plain_round_blocks = heap_blocks_of_plain_round();
  const unsigned semaphores_before = platform::inspect::open_semaphores();
  const long heap_blocks_before = platform::inspect::live_heap_blocks();
  for (int round = 1; round < ROUNDS; ++round) run_round();
  const long heap_blocks_allowed = heap_blocks_before + (ROUNDS - 1) * plain_round_blocks;
  EXPECT_EQ(platform::inspect::open_semaphores(), semaphores_before)
      << "after " << (ROUNDS - 1) * THREADS << " exits";
  EXPECT_EQ(platform::inspect::live_heap_blocks(), heap_blocks_allowed)
      << "after " << (ROUNDS - 1) * THREADS << " exits";
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitLeftThroughPthreadExit, ::testing::ValuesIn(WAIT_KINDS),
                         kind_name);

}  // namespace
