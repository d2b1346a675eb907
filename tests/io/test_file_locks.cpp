// _locking and _fcntl: the ranges they lock, the two error rules, waits that
// a signal ends within a slice, the faults of file systems without shared
// locks or without room, and what a waiting request costs.
#include "lock_test_support.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <platform/faults.h>
#include <platform/inspect.h>

namespace {

using lock_test::join;
using lock_test::lock_record;
using lock_test::lock_seen;
using lock_test::start_thread;
using lock_test::wait_for_state;

// The tests pass these through records to _fcntl. _locking has its own mode numbers, written bare
// below: 0 asks for a shared lock, 1 for an exclusive one and 2 unlocks.
constexpr std::uint16_t SHARED = F_RDLCK, EXCLUSIVE = F_WRLCK, UNLOCK = F_UNLCK;
// The length that a request of length 0 comes to, 2147483647 bytes from its start.
constexpr std::int64_t TO_END = 0x7FFFFFFF;

// Each test opens as many handles on the scratch file as it needs sides to a conflict, because
// locks taken through different handles of this one process refuse each other.
class FileLocks : public ::testing::Test {
 protected:
  // A test that stops at a failed ASSERT can leave a fault armed, which would then strike a call
  // in the next test.
  void TearDown() override { platform::faults::reset(); }
  lock_test::scratch_file file;
};

TEST_F(FileLocks, CommandsSixAndSevenSetAndClearEachLockType) {
  struct lock_case {
    int command;
    std::uint16_t type;
    // What lock_seen must report while the lock is held; F_UNLCK stands for a free range.
    int seen;
  } cases[] = {
      {F_SETLK, SHARED, F_RDLCK},
      {F_SETLK, EXCLUSIVE, F_WRLCK},
      {F_SETLKW, SHARED, F_RDLCK},
      {F_SETLKW, EXCLUSIVE, F_WRLCK},
  };
  const int fd = file.open_handle();
  for (const lock_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << c.command << " type " << c.type);
    // The record covers bytes 20 to 24, so the probe at byte 25 shows that the lock ends where its
    // length says.
    tw_flock record = lock_record(c.type, 20, 5);
    EXPECT_EQ(_fcntl(fd, c.command, &record), 0);
    EXPECT_EQ(lock_seen(file, 20, 5), c.seen);
    EXPECT_EQ(lock_seen(file, 25, 1), F_UNLCK);
    // Only the type changes, so the same bytes are freed. Each case thus leaves the range clear
    // for the next one, which uses the same handle.
    record.l_type = UNLOCK;
    EXPECT_EQ(_fcntl(fd, c.command, &record), 0);
    EXPECT_EQ(lock_seen(file, 20, 5), F_UNLCK);
  }
  close(fd);
}

TEST_F(FileLocks, LockingStartsAtTheCurrentPositionAndLengthZeroReachesTheEnd) {
  const int fd = file.open_handle();
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  // From position 100 the last locked byte is 100 + 2147483647 - 1 = 2147483746, and 2147483747 is
  // the first free one. The probes below test both edges at each end.
  ASSERT_EQ(_locking(fd, 1, 0), 0);
  EXPECT_EQ(lock_seen(file, 99, 1), F_UNLCK);
  EXPECT_EQ(lock_seen(file, 100, 1), F_WRLCK);
  EXPECT_EQ(lock_seen(file, 100 + TO_END - 1, 1), F_WRLCK);
  EXPECT_EQ(lock_seen(file, 100 + TO_END, 1), F_UNLCK);
  // No lseek comes before this unlock, so it frees the right bytes only if the first call left the
  // position at 100.
  ASSERT_EQ(locking(fd, 2, 0), 0) << "the second name of the same call";
  EXPECT_EQ(lock_seen(file, 100, TO_END), F_UNLCK);

  ASSERT_EQ(lseek(fd, 40, SEEK_SET), 40);
  ASSERT_EQ(_locking(fd, 0, 10), 0);
  EXPECT_EQ(lock_seen(file, 40, 10), F_RDLCK);
  EXPECT_EQ(lock_seen(file, 50, 1), F_UNLCK);
  close(fd);
}

TEST_F(FileLocks, SharedLocksStandBesideEachOtherAndRefuseAnExclusiveOne) {
  // Three handles, one for each side: two sharers and the one that is refused.
  const int a = file.open_handle(), b = file.open_handle(), c = file.open_handle();
  tw_flock shared = lock_record(SHARED);
  EXPECT_EQ(_fcntl(a, F_SETLK, &shared), 0);
  EXPECT_EQ(_fcntl(b, F_SETLKW, &shared), 0);
  tw_flock exclusive = lock_record(EXCLUSIVE, 5, 1);
  // Cleared first, so that the EAGAIN checked below can only come from this request.
  errno = 0;
  EXPECT_EQ(_fcntl(c, F_SETLK, &exclusive), -1);
  EXPECT_EQ(errno, EAGAIN);
  for (int fd : {a, b, c}) close(fd);
}

// A request that does not wait, and an unlock, answer EAGAIN at once when
// they meet another handle's lock; only a wait that a signal ended is EINTR.
TEST_F(FileLocks, RequestsThatDoNotWaitMeetALockWithEagain) {
  const int holder = file.open_handle(), other = file.open_handle();
  tw_flock held = lock_record(EXCLUSIVE);
  ASSERT_EQ(_fcntl(holder, F_SETLK, &held), 0);
  struct refused_case {
    const char* name;
    // Stored rather than run here, so that the loop can clear errno immediately before each call.
    std::function<int()> call;
  } cases[] = {
      {"shared, command 6",
       [&] {
         tw_flock r = lock_record(SHARED);
         return _fcntl(other, F_SETLK, &r);
       }},
      {"exclusive, command 6",
       [&] {
         tw_flock r = lock_record(EXCLUSIVE, 9, 1);
         return _fcntl(other, F_SETLK, &r);
       }},
      {"unlock, command 6",
       [&] {
         tw_flock r = lock_record(UNLOCK);
         return _fcntl(other, F_SETLK, &r);
       }},
      {"unlock, command 7",
       [&] {
         // Command 7 waits for a lock, but an unlock must not: the holder keeps its range until
         // the loop is over, so a wait here would never end.
         tw_flock r = lock_record(UNLOCK);
         return _fcntl(other, F_SETLKW, &r);
       }},
      {"unlock, _locking",
       [&] {
         // _locking counts from the current position, so the handle must stand at 0 to meet the
         // holder's bytes.
         lseek(other, 0, SEEK_SET);
         return _locking(other, 2, 10);
       }},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  // A refused unlock through one handle must not have removed the lock of another.
  EXPECT_EQ(lock_seen(file, 0, 10), F_WRLCK) << "the holder's lock stays";
  close(holder);
  close(other);
}

TEST_F(FileLocks, BadInputIsRefusedWithoutALockCall) {
  const int fd = file.open_handle();
  tw_flock bad_type = lock_record(3);
  struct refused_case {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"_locking mode 3", [&] { return _locking(fd, 3, 10); }},
      {"_locking mode -1", [&] { return _locking(fd, -1, 10); }},
      {"_fcntl command 0", [&] { return _fcntl(fd, 0, 0); }},
      {"_fcntl command 8", [&] { return _fcntl(fd, 8, 0); }},
      {"command 6, no record", [&] { return _fcntl(fd, F_SETLK, nullptr); }},
      {"command 7, no record", [&] { return _fcntl(fd, F_SETLKW, nullptr); }},
      {"command 6, lock type 3", [&] { return _fcntl(fd, F_SETLK, &bad_type); }},
      {"command 7, lock type 3", [&] { return _fcntl(fd, F_SETLKW, &bad_type); }},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    // EINVAL alone could also come from the host. An unchanged count shows that the arguments were
    // rejected before any lock call was made; it is read anew for each case so that the trace
    // names the culprit.
    const unsigned long calls = platform::inspect::file_lock_calls();
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::inspect::file_lock_calls(), calls);
  }
  close(fd);
}

TEST_F(FileLocks, BadHandlesAnswerEbadf) {
  // Nothing may be opened between this close and the last check, since a new file would take the
  // lowest free number and could make this handle valid again.
  const int closed = file.open_handle();
  close(closed);
  tw_flock exclusive = lock_record(EXCLUSIVE);
  const unsigned long calls = platform::inspect::file_lock_calls();
  errno = 0;
  EXPECT_EQ(_locking(closed, 1, 10), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(platform::inspect::file_lock_calls(), calls) << "no position, no lock call";
  // F_GETFD has no use for the record; it is passed only so that one loop can serve lock commands
  // and others alike.
  for (int command : {F_SETLK, F_SETLKW, F_GETFD}) {
    SCOPED_TRACE(command);
    errno = 0;
    EXPECT_EQ(_fcntl(closed, command, &exclusive), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

TEST_F(FileLocks, OtherCommandsGoToTheCrtAndItsQuerySeesOtherHandles) {
  const int a = file.open_handle(), b = file.open_handle();
  EXPECT_EQ(_fcntl(a, F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(_fcntl(a, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(_fcntl(a, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(_fcntl(a, F_SETFL, O_APPEND), 0);
  EXPECT_NE(_fcntl(a, F_GETFL) & O_APPEND, 0);

  tw_flock held = lock_record(SHARED, 30, 0);
  ASSERT_EQ(_fcntl(a, F_SETLK, &held), 0);
  // The query covers bytes 0 to 39 and so overlaps the held lock from byte 30 on. It goes through
  // the second handle because a handle's own lock does not stand in its way.
  tw_flock query = lock_record(EXCLUSIVE, 0, 40);
  EXPECT_EQ(_fcntl(b, F_GETLK, &query), 0);
  EXPECT_EQ(query.l_type, SHARED);
  EXPECT_EQ(query.l_start, 30);
  // The lock was requested with length 0, yet the query reports the length it was given, not 0.
  EXPECT_EQ(query.l_len, TO_END);
  close(a);
  close(b);
}

TEST_F(FileLocks, WithoutSharedLocksASharedRequestIsMadeExclusive) {
  const int fd = file.open_handle();
  // Armed for a single failure: the shared attempt uses it up, and the exclusive attempt that
  // follows gets through. The second half therefore has to arm it again.
  platform::faults::fail_next(platform::faults::fault::shared_locks_unsupported, 1);
  ASSERT_EQ(_locking(fd, 0, 10), 0);
  EXPECT_EQ(lock_seen(file, 0, 10), F_WRLCK);
  platform::faults::fail_next(platform::faults::fault::shared_locks_unsupported, 1);
  tw_flock shared = lock_record(SHARED, 50, 10);
  ASSERT_EQ(_fcntl(fd, F_SETLK, &shared), 0);
  EXPECT_EQ(lock_seen(file, 50, 10), F_WRLCK);
  close(fd);
}

TEST_F(FileLocks, NoRoomForLocksAnswersEnolckAndSuccessLeavesErrnoAlone) {
  const int fd = file.open_handle();
  tw_flock exclusive = lock_record(EXCLUSIVE);
  // Command 7 waits when another handle is in the way, but a full lock table must end it at once
  // with an error.
  platform::faults::fail_next(platform::faults::fault::file_lock_table_full, 1);
  errno = 0;
  EXPECT_EQ(_fcntl(fd, F_SETLKW, &exclusive), -1);
  EXPECT_EQ(errno, ENOLCK);
  // An arbitrary nonzero value: a success that stored 0 or any other number in errno would show.
  errno = 1234;
  EXPECT_EQ(_fcntl(fd, F_SETLKW, &exclusive), 0);
  EXPECT_EQ(_locking(fd, 2, 10), 0);
  EXPECT_EQ(errno, 1234);
  close(fd);
}

// --- waiting -----------------------------------------------------------------

struct waiting_case {
  const char* name;
  // Runs on the waiting thread with that thread's own handle, and returns the call's result.
  std::function<int(int fd)> request;
  bool without_shared_locks;
  // The state that the thread's record must show during the wait, for reads and writes
  // respectively.
  std::uint32_t state;
};

TEST_F(FileLocks, AWaitingRequestShowsItsStateAndIsGrantedOnceTheOtherHandleUnlocks) {
  const waiting_case cases[] = {
      {"command 7, shared",
       [](int fd) {
         tw_flock r = lock_record(SHARED);
         return _fcntl(fd, F_SETLKW, &r);
       },
       false, tarnwell::THREAD_READ_LOCK_WAIT},
      {"command 7, exclusive",
       [](int fd) {
         tw_flock r = lock_record(EXCLUSIVE);
         return _fcntl(fd, F_SETLKW, &r);
       },
       false, tarnwell::THREAD_WRITE_LOCK_WAIT},
      {"_locking, shared", [](int fd) { return _locking(fd, 0, 10); }, false,
       tarnwell::THREAD_READ_LOCK_WAIT},
      {"_locking, exclusive", [](int fd) { return _locking(fd, 1, 10); }, false,
       tarnwell::THREAD_WRITE_LOCK_WAIT},
      // Made exclusive, the request still shows the type it asked for.
      {"_locking, shared without shared locks", [](int fd) { return _locking(fd, 0, 10); }, true,
       tarnwell::THREAD_READ_LOCK_WAIT},
      {"command 7, shared without shared locks",
       [](int fd) {
         tw_flock r = lock_record(SHARED);
         return _fcntl(fd, F_SETLKW, &r);
       },
       true, tarnwell::THREAD_READ_LOCK_WAIT},
  };
  for (const waiting_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int holder = file.open_handle(), waiter_fd = file.open_handle();
    tw_flock held = lock_record(EXCLUSIVE);
    ASSERT_EQ(_fcntl(holder, F_SETLK, &held), 0);
    // Armed after the holder has its lock and before the waiter starts, so that the one failure
    // falls on the waiter's request.
    if (c.without_shared_locks) {
      platform::faults::fail_next(platform::faults::fault::shared_locks_unsupported, 1);
    }
    // Neither 0 nor -1, the results of the calls, so 1 means that the request has not returned.
    std::atomic<int> result{1};
    pthread_t waiter = start_thread([&] { result = c.request(waiter_fd); });
    // The holder may unlock only once the wait is visible; otherwise the request could be granted
    // at its first attempt and no wait would be tested.
    ASSERT_TRUE(wait_for_state(waiter, c.state));
    EXPECT_EQ(result.load(), 1);
    held.l_type = UNLOCK;
    EXPECT_EQ(_fcntl(holder, F_SETLK, &held), 0);
    join(waiter);
    EXPECT_EQ(result.load(), 0);
    // The record is read after the join, so it has to outlive its thread.
    EXPECT_EQ(waiter->state.load(), tarnwell::THREAD_DEAD);
    // The type is left open because the cases without shared locks end with an exclusive lock. The
    // lock outlasts the dead thread since it belongs to the handle, which is still open.
    EXPECT_NE(lock_seen(file, 0, 10), F_UNLCK);
    close(holder);
    close(waiter_fd);
  }
}

// The other side is a process that took the range with the host's own
// record locks before this process made any library call.
TEST_F(FileLocks, AnotherProcessHoldsTheRangeUntilItUnlocks) {
  // One pipe tells the parent that the range is held, the other tells the helper to let go.
  int held_pipe[2], release_pipe[2];
  ASSERT_EQ(pipe(held_pipe), 0);
  ASSERT_EQ(pipe(release_pipe), 0);
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const int fd = file.open_handle();
    // Zeroed, so the start is 0 and the range is bytes 0 to 9.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 10;
    // The host's own lock call, past tarnwell.h's refusal of struct flock.
    const bool locked = (fcntl)(fd, F_SETLK, &range) == 0;
    char byte = locked ? 'h' : 'x';
    // Exit code 2 means that a pipe failed and 3 that the unlock did. _exit skips the destructors
    // and exit handlers that the child copied from the test process.
    if (write(held_pipe[1], &byte, 1) != 1 || read(release_pipe[0], &byte, 1) != 1) _exit(2);
    range.l_type = F_UNLCK;
    _exit((fcntl)(fd, F_SETLK, &range) == 0 ? 0 : 3);
  }
  char byte = 0;
  // Blocks until the helper has reported, since the requests below could otherwise take the range
  // first. An 'x' ends the test here.
  ASSERT_EQ(read(held_pipe[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'h');

  const int fd = file.open_handle();
  tw_flock exclusive = lock_record(EXCLUSIVE);
  errno = 0;
  EXPECT_EQ(_fcntl(fd, F_SETLK, &exclusive), -1);
  EXPECT_EQ(errno, EAGAIN);
  std::atomic<int> result{1};
  pthread_t waiter = start_thread([&] { result = _locking(fd, 1, 10); });
  ASSERT_TRUE(wait_for_state(waiter, tarnwell::THREAD_WRITE_LOCK_WAIT));
  EXPECT_EQ(write(release_pipe[1], "r", 1), 1);
  join(waiter);
  EXPECT_EQ(result.load(), 0);
  int status = -1;
  EXPECT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int h : {held_pipe[0], held_pipe[1], release_pipe[0], release_pipe[1], fd}) close(h);
}

// Never reset: the next test expects to read 0 and later exactly 1, so no test before it may
// deliver a signal to this handler.
std::atomic<int> handled{0};
void count_signal(int) { handled.fetch_add(1); }

// The wait ends within one slice of the signal, with EINTR; the handler
// does not run inside _fcntl but at the thread's next safe point, and until
// then every waiting request ends after its first attempt.
TEST_F(FileLocks, PthreadKillEndsAWaitAndTheSignalWaitsForTheNextSafePoint) {
  const int holder = file.open_handle(), waiter_fd = file.open_handle();
  tw_flock held = lock_record(EXCLUSIVE);
  ASSERT_EQ(_fcntl(holder, F_SETLK, &held), 0);
  std::atomic<bool> done{false};
  // Plain variables are enough, because the waiter alone writes them and they are read only after
  // the join.
  int first = 0, first_errno = 0, second = 0, second_errno = 0;
  int handled_inside = -1, delivery_marked = 0;
  unsigned long second_calls = 0;
  pthread_t waiter = start_thread([&] {
    // Installed before the wait begins, so that the handler is in place by the time the main
    // thread sees the state and sends the signal.
    signal(SIGUSR1, count_signal);
    tw_flock wanted = lock_record(EXCLUSIVE);
    first = _fcntl(waiter_fd, F_SETLKW, &wanted);
    first_errno = errno;
    handled_inside = handled.load();
    // Must be read before pthread_yield, the safe point where the signal is delivered.
    delivery_marked = pthread_self()->delivery_pending.load();
    // The main thread sits in join meanwhile, so the difference counts the second request alone.
    // The holder still has the range, so its one attempt is refused and the pending signal ends it
    // there.
    const unsigned long before = platform::inspect::file_lock_calls();
    second = _fcntl(waiter_fd, F_SETLKW, &wanted);
    second_errno = errno;
    second_calls = platform::inspect::file_lock_calls() - before;
    pthread_yield();
    done = true;
  });
  ASSERT_TRUE(wait_for_state(waiter, tarnwell::THREAD_WRITE_LOCK_WAIT));
  EXPECT_EQ(pthread_kill(waiter, SIGUSR1), 0);
  join(waiter);
  ASSERT_TRUE(done.load());
  EXPECT_EQ(first, -1);
  EXPECT_EQ(first_errno, EINTR);
  EXPECT_EQ(handled_inside, 0);
  EXPECT_NE(delivery_marked, 0);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(second_errno, EINTR);
  EXPECT_EQ(second_calls, 1u);
  EXPECT_EQ(handled.load(), 1) << "delivered at pthread_yield";
  close(holder);
  close(waiter_fd);
}

// A busy loop, or slices shorter than a second, would show as many more
// calls than seconds.
TEST_F(FileLocks, AWaitingRequestCostsOneLockCallASecond) {
  const int holder = file.open_handle(), waiter_fd = file.open_handle();
  tw_flock held = lock_record(EXCLUSIVE);
  ASSERT_EQ(_fcntl(holder, F_SETLK, &held), 0);
  std::atomic<int> result{1};
  pthread_t waiter = start_thread([&] {
    signal(SIGUSR1, count_signal);
    tw_flock wanted = lock_record(EXCLUSIVE);
    result = _fcntl(waiter_fd, F_SETLKW, &wanted);
  });
  ASSERT_TRUE(wait_for_state(waiter, tarnwell::THREAD_WRITE_LOCK_WAIT));
  const unsigned long before = platform::inspect::file_lock_calls();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const unsigned long calls = platform::inspect::file_lock_calls() - before;
  // Measured, since the sleep may overrun, and cut to whole seconds: 3.2 seconds count as 3 and
  // allow 4 calls. The extra one covers slices that straddle the ends of the interval.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(calls, static_cast<unsigned long>(seconds.count()) + 1);
  // The holder never unlocks, so the signal is what ends the wait.
  EXPECT_EQ(pthread_kill(waiter, SIGUSR1), 0);
  join(waiter);
  EXPECT_EQ(result.load(), -1);
  close(holder);
  close(waiter_fd);
}

// Threads with handles of their own take turns on one range: each is woken
// by the host when the range frees, and no two are ever inside at once.
TEST_F(FileLocks, AWorkerPoolTakesTurnsOnOneRange) {
  constexpr int workers = 4, rounds = 50;
  std::atomic<int> inside{0}, overlaps{0}, failures{0}, finished{0};
  pthread_t threads[workers];
  for (pthread_t& thread : threads) {
    thread = start_thread([&] {
      // Opened inside the thread, because workers sharing one handle would not exclude each other.
      const int fd = file.open_handle();
      for (int round = 0; round < rounds; ++round) {
        // Built anew each round, since the unlock below overwrites the type.
        tw_flock range = lock_record(EXCLUSIVE, 0, 1);
        if (_fcntl(fd, F_SETLKW, &range) != 0) {
          failures.fetch_add(1);
          continue;
        }
        // fetch_add returns the count before this worker, so anything but 0 means that another one
        // is inside.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        // Gives the other workers a chance to run while this one is inside, so that a lock that
        // failed to exclude them would show.
        std::this_thread::yield();
        // Must come before the unlock; otherwise the next owner could still find the old count and
        // report an overlap that never happened.
        inside.fetch_sub(1);
        range.l_type = UNLOCK;
        if (_fcntl(fd, F_SETLK, &range) != 0) failures.fetch_add(1);
      }
      close(fd);
      finished.fetch_add(1);
    });
  }
  for (pthread_t thread : threads) join(thread);
  // Shows that every worker completed its rounds, as a count of zero overlaps would also result
  // from threads that never ran.
  EXPECT_EQ(finished.load(), workers);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
