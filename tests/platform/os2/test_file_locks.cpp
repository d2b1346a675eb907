// Contracts of DosSetFileLocks on host files: locks belong to the handle,
// waits are bounded without polling and leave nothing behind, and each way
// a request can fail has its OS/2 answer.  Also the C runtime's own _fcntl
// commands and _lseek.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include <platform/faults.h>
#include <platform/inspect.h>

using namespace os2;
using platform_test::eventually;

namespace {

// Exercises DosSetFileLocks with two or three handles on one scratch file, so that conflicts arise
// between handles of a single process. Simple requests pass through the lock and unlock helpers;
// tests that need both ranges, or none, call the API directly. Where a request has to wait, it
// runs on a second thread, and the main thread acts only once that thread is seen to be stopped.
// The fixture clears injected faults after each test. The closing tests reuse it for crt::fcntl
// and crt::lseek, which report failure by -1 and errno instead of a result code.
constexpr FILELOCK first_ten{0, 10};
// A range is an offset and a length, so this one covers bytes 5 to 14. It shares 5 to 9 with
// first_ten and leaves 10 to 14 outside it.
constexpr FILELOCK overlapping{5, 10};
constexpr ULONG exclusive = 0;

// A scratch file that several handles open, removed at the end.
class scratch_file {
 public:
  scratch_file() {
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory != nullptr ? directory : "/tmp") + "/tarnwell-locks-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer. Its descriptor is closed at once, which leaves open only the handles a test asks
    // for.
    const int fd = mkstemp(path_.data());
    if (fd >= 0) close(fd);
  }
  // Only the name goes away here. Handles belong to the tests, which close them themselves.
  ~scratch_file() { unlink(path_.c_str()); }
  // A copy would unlink the same path a second time, or while the other object still needs it.
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  // Opens the path afresh each time. A dup would share one open file description, and handles
  // could then not stand for separate openers of the file.
  HFILE open_handle(int mode = O_RDWR) const {
    return static_cast<HFILE>(::open(path_.c_str(), mode));
  }

 private:
  std::string path_;
};

// Takes the range by value, so callers can pass a temporary, and its address stays valid for as
// long as the call waits. The default timeout makes a conflict answer at once.
APIRET lock(HFILE file, FILELOCK range, ULONG timeout_ms = SEM_IMMEDIATE_RETURN,
            ULONG flags = exclusive) {
  return DosSetFileLocks(file, nullptr, &range, timeout_ms, flags);
}

APIRET unlock(HFILE file, FILELOCK range) {
  return DosSetFileLocks(file, &range, nullptr, SEM_IMMEDIATE_RETURN, 0);
}

class FileLockCalls : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, so a fault that was armed but not used up cannot reach the
  // next test.
  void TearDown() override { platform::faults::reset(); }
  // gtest builds a new fixture for each test, so every test starts with an empty file without
  // locks. The lock tests never write to it: their ranges lie beyond its end.
  scratch_file file;
};

using CrtFiles = FileLockCalls;

TEST_F(FileLockCalls, HandlesOfOneProcessConflictAndKeepTheirOwnLocks) {
  const HFILE a = file.open_handle(), b = file.open_handle(), c = file.open_handle();
  ASSERT_EQ(lock(a, first_ten), NO_ERROR);
  EXPECT_EQ(lock(b, overlapping), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(lock(b, overlapping, SEM_IMMEDIATE_RETURN, LOCK_SHARED), ERROR_LOCK_VIOLATION);
  // Starts at byte 10, just past the last locked byte, 9. Ranges that merely touch do not
  // conflict.
  EXPECT_EQ(lock(b, FILELOCK{10, 5}), NO_ERROR);
  // Closing a third handle of the file must not drop a's lock, as the
  // host's process-wide locks would.
  close(static_cast<int>(c));
  EXPECT_EQ(lock(b, overlapping), ERROR_LOCK_VIOLATION);
  // Closing the owner releases its lock without an unlock call. b then gets 5 to 14 although it
  // already holds 10 to 14, since a handle does not conflict with itself.
  close(static_cast<int>(a));
  EXPECT_EQ(lock(b, overlapping), NO_ERROR);
  close(static_cast<int>(b));
}

TEST_F(FileLockCalls, SharedLocksStandTogetherAndKeepExclusiveOnesOut) {
  const HFILE a = file.open_handle(), b = file.open_handle(), c = file.open_handle();
  EXPECT_EQ(lock(a, first_ten, SEM_IMMEDIATE_RETURN, LOCK_SHARED), NO_ERROR);
  EXPECT_EQ(lock(b, overlapping, SEM_IMMEDIATE_RETURN, LOCK_SHARED), NO_ERROR);
  // Asks for byte 9 alone, exclusively. Both a and b hold it shared at this point.
  EXPECT_EQ(lock(c, FILELOCK{9, 1}), ERROR_LOCK_VIOLATION);
  // b may unlock its shared range although a holds a shared lock over part.
  EXPECT_EQ(unlock(b, overlapping), NO_ERROR);
  // With b's range gone, bytes 10 to 14 are free. a still holds 0 to 9, so this range must begin
  // at 10.
  EXPECT_EQ(lock(c, FILELOCK{10, 5}), NO_ERROR);
  for (HFILE h : {a, b, c}) close(static_cast<int>(h));
}

TEST_F(FileLockCalls, AnUnlockRefusesAnotherHandlesExclusiveLock) {
  const HFILE a = file.open_handle(), b = file.open_handle();
  ASSERT_EQ(lock(a, first_ten), NO_ERROR);
  // The refusal alone would not show that a's lock survived. The lock attempt that follows does,
  // by still meeting it.
  EXPECT_EQ(unlock(b, first_ten), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(lock(b, first_ten), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(unlock(a, first_ten), NO_ERROR);
  EXPECT_EQ(lock(b, first_ten), NO_ERROR);
  // Unlock and lock in one call: the unlock is done first.
  const FILELOCK upper{10, 10};
  // b gives up 0 to 9 and takes 10 to 19. The two attempts by a then check each half: the lower
  // range is granted, the upper one refused.
  EXPECT_EQ(DosSetFileLocks(b, &first_ten, &upper, SEM_IMMEDIATE_RETURN, 0), NO_ERROR);
  EXPECT_EQ(lock(a, first_ten), NO_ERROR);
  EXPECT_EQ(lock(a, upper), ERROR_LOCK_VIOLATION);
  close(static_cast<int>(a));
  close(static_cast<int>(b));
}

// A timer left armed, or a signal of it left pending, would cut the read
// below short: the handler that ends lock waits does not restart calls.
TEST_F(FileLockCalls, ATimedOutWaitAnswers33AndLeavesNoTimerBehind) {
  const HFILE a = file.open_handle(), b = file.open_handle();
  ASSERT_EQ(lock(a, first_ten), NO_ERROR);
  constexpr ULONG short_wait_ms = 30;
  // Several rounds, so that anything left over from one wait would also meet the next.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(lock(b, overlapping, short_wait_ms), ERROR_LOCK_VIOLATION);
  }
  sigset_t pending;
  sigpending(&pending);
  // The bounds are run-time values in the C library, and both ends belong to the range. The number
  // is printed to tell which signal was left.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) EXPECT_EQ(sigismember(&pending, sig), 0) << sig;

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    // Keeps the pipe empty for 200 ms, well past the 30 ms waits, so the read is blocked when a
    // stray timer would fire. It would then return -1 with EINTR.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(ends[1], "x", 1), 1);
  });
  char byte = 0;
  EXPECT_EQ(read(ends[0], &byte, 1), 1) << "errno " << errno;
  // The writer uses ends[1], so it has to finish before the descriptors are closed.
  writer.join();
  for (int fd : {ends[0], ends[1], static_cast<int>(a), static_cast<int>(b)}) close(fd);
}

struct wait_case {
  const char* name;
  ULONG timeout_ms;
  ULONG flags;
};

// Each case uses fresh handles and must end by a grant. The 20000 ms bound is far longer than the
// handover needs, so running into it would show up as a lock violation.
TEST_F(FileLockCalls, AWaitingRequestIsGrantedOnceTheOtherHandleUnlocks) {
  const wait_case cases[] = {
      {"bounded exclusive", 20000, exclusive},
      {"bounded shared", 20000, LOCK_SHARED},
      {"unbounded exclusive", SEM_INDEFINITE_WAIT, exclusive},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    const HFILE a = file.open_handle(), b = file.open_handle();
    ASSERT_EQ(lock(a, first_ten), NO_ERROR);
    // Marks "no answer yet". It must differ from NO_ERROR, which is the answer expected later.
    std::atomic<APIRET> answer{0xFFFF};
    std::atomic<TID> waiter_tid{0};
    std::thread waiter([&] {
      // Published before the lock call, because the main thread needs the id to see that this
      // thread has stopped. Zero means it has not got this far.
      waiter_tid = static_cast<TID>(crt::gettid());
      answer = lock(b, overlapping, c.timeout_ms, c.flags);
    });
    // Without this, the unlock could come before the request, which would then be granted at once
    // and prove nothing about waiting.
    ASSERT_TRUE(eventually(
        [&] { return waiter_tid != 0 && platform::inspect::thread_stopped(waiter_tid); }));
    EXPECT_EQ(answer.load(), 0xFFFFu);
    EXPECT_EQ(unlock(a, first_ten), NO_ERROR);
    waiter.join();
    EXPECT_EQ(answer.load(), NO_ERROR);
    // Confirms that b really owns its range: a's exclusive request for 0 to 9 meets it in bytes 5
    // to 9, whether b's lock is shared or exclusive.
    EXPECT_EQ(lock(a, first_ten), ERROR_LOCK_VIOLATION);
    close(static_cast<int>(a));
    close(static_cast<int>(b));
  }
}

// Has to be a real handler, even an empty one. The default action of SIGUSR2 ends the process, and
// an ignored signal would not interrupt the wait.
void ignore_signal(int) {}

TEST_F(FileLockCalls, ASignalThatInterruptsTheWaitAnswers95) {
  // Zeroed, so sa_flags lacks SA_RESTART and an interrupted host call returns instead of starting
  // again.
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, nullptr), 0);
  const HFILE a = file.open_handle(), b = file.open_handle();
  ASSERT_EQ(lock(a, first_ten), NO_ERROR);
  std::atomic<APIRET> answer{0xFFFF};
  std::atomic<TID> waiter_tid{0};
  std::thread waiter([&] {
    waiter_tid = static_cast<TID>(crt::gettid());
    answer = lock(b, overlapping, 20000);
  });
  // A signal that arrived before the wait began would be handled and gone, and the request would
  // then run out its whole 20 seconds.
  ASSERT_TRUE(
      eventually([&] { return waiter_tid != 0 && platform::inspect::thread_stopped(waiter_tid); }));
  // Aimed at the waiting thread. A signal sent to the process could be delivered to the main
  // thread instead.
  pthread_kill(waiter.native_handle(), SIGUSR2);
  waiter.join();
  EXPECT_EQ(answer.load(), ERROR_INTERRUPT);
  close(static_cast<int>(a));
  close(static_cast<int>(b));
}

TEST_F(FileLockCalls, BadRequestsAreRefusedAndErrnoIsLeftAlone) {
  const HFILE a = file.open_handle();
  const HFILE reading = file.open_handle(O_RDONLY);
  // Opened last and then closed, so that neither a nor reading can be given the same number.
  const HFILE closed = file.open_handle();
  close(static_cast<int>(closed));
  const FILELOCK negative_offset{-1, 10}, negative_length{0, -1};
  // The rows also fix the order of the checks. LOCK_ATOMIC on a closed handle answers
  // ERROR_INVALID_HANDLE, and only on an open one ERROR_ATOMIC_LOCK_NOT_SUPPORTED; a closed handle
  // is refused even when no range is given.
  struct request_case {
    const char* name;
    HFILE file;
    const FILELOCK* unlock;
    const FILELOCK* lock;
    ULONG flags;
    APIRET expected;
  } cases[] = {
      {"closed handle", closed, nullptr, &first_ten, 0, ERROR_INVALID_HANDLE},
      {"closed handle, unlock", closed, &first_ten, nullptr, 0, ERROR_INVALID_HANDLE},
      {"closed handle, unlock and lock", closed, &first_ten, &first_ten, 0, ERROR_INVALID_HANDLE},
      {"closed handle, atomic", closed, &first_ten, &first_ten, LOCK_ATOMIC, ERROR_INVALID_HANDLE},
      {"closed handle, nothing wanted", closed, nullptr, nullptr, 0, ERROR_INVALID_HANDLE},
      {"handle out of range", 0xFFFFFFFFu, nullptr, &first_ten, 0, ERROR_INVALID_HANDLE},
      {"exclusive on a read-only handle", reading, nullptr, &first_ten, 0, ERROR_INVALID_HANDLE},
      {"shared on a read-only handle", reading, nullptr, &first_ten, LOCK_SHARED, NO_ERROR},
      {"negative offset", a, nullptr, &negative_offset, 0, ERROR_INVALID_PARAMETER},
      {"negative length", a, &negative_length, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"unknown flag", a, nullptr, &first_ten, 0x4, ERROR_INVALID_PARAMETER},
      {"atomic", a, &first_ten, &first_ten, LOCK_ATOMIC, ERROR_ATOMIC_LOCK_NOT_SUPPORTED},
      {"nothing wanted", a, nullptr, nullptr, 0, NO_ERROR},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.name);
    // An arbitrary marker. It has to survive the granted requests as well as the refused ones.
    errno = 1234;
    EXPECT_EQ(DosSetFileLocks(c.file, c.unlock, c.lock, SEM_IMMEDIATE_RETURN, c.flags), c.expected);
    EXPECT_EQ(errno, 1234);
  }
  // A waiting lock learns of the closed handle at once too.
  EXPECT_EQ(DosSetFileLocks(closed, nullptr, &first_ten, 100, 0), ERROR_INVALID_HANDLE);
  // If the handle were not checked before waiting, this call could block the test forever.
  EXPECT_EQ(DosSetFileLocks(closed, nullptr, &first_ten, SEM_INDEFINITE_WAIT, 0),
            ERROR_INVALID_HANDLE);
  // A refusal a test asks for comes after the handle's check, and is kept.
  platform::faults::fail_next(platform::faults::fault::file_lock_table_full, 1);
  EXPECT_EQ(DosSetFileLocks(closed, nullptr, &first_ten, SEM_IMMEDIATE_RETURN, 0),
            ERROR_INVALID_HANDLE);
  // reading still holds its shared lock on 0 to 9 from the table, so this exclusive request would
  // conflict anyway. The injected refusal takes precedence over that conflict.
  EXPECT_EQ(DosSetFileLocks(a, nullptr, &first_ten, SEM_IMMEDIATE_RETURN, 0),
            ERROR_SHARING_BUFFER_EXCEEDED);
  close(static_cast<int>(a));
  close(static_cast<int>(reading));
}

TEST_F(FileLockCalls, FaultsAnswerTheSharingBufferAndTheMissingSharedLocks) {
  const HFILE a = file.open_handle();
  platform::faults::fail_next(platform::faults::fault::file_lock_table_full, 1);
  EXPECT_EQ(lock(a, first_ten), ERROR_SHARING_BUFFER_EXCEEDED);
  // The fault was armed for one request, so the same call now succeeds.
  EXPECT_EQ(lock(a, first_ten), NO_ERROR);
  EXPECT_EQ(unlock(a, first_ten), NO_ERROR);

  // Only shared requests meet the missing shared locks, and only those use
  // the fault up.
  platform::faults::fail_next(platform::faults::fault::shared_locks_unsupported, 1);
  EXPECT_EQ(lock(a, first_ten), NO_ERROR);
  // Bytes 20 to 24 lie clear of the lock on 0 to 9, so the refusal can come only from the fault.
  EXPECT_EQ(lock(a, FILELOCK{20, 5}, SEM_IMMEDIATE_RETURN, LOCK_SHARED),
            ERROR_READ_LOCKS_NOT_SUPPORTED);
  EXPECT_EQ(lock(a, FILELOCK{20, 5}, SEM_IMMEDIATE_RETURN, LOCK_SHARED), NO_ERROR);
  close(static_cast<int>(a));
}

TEST_F(FileLockCalls, EveryCallIsCounted) {
  const HFILE a = file.open_handle();
  // The count runs on through the whole process, so only the difference is compared.
  const unsigned long before = platform::inspect::file_lock_calls();
  lock(a, first_ten);
  unlock(a, first_ten);
  // Refused for its handle and asking for nothing, yet counted: with the lock and the unlock that
  // makes 3.
  DosSetFileLocks(0xFFFFFFFFu, nullptr, nullptr, 0, 0);
  EXPECT_EQ(platform::inspect::file_lock_calls() - before, 3u);
  close(static_cast<int>(a));
}

// The C runtime's own file control and seek.

TEST_F(CrtFiles, FcntlPassesHandleAndStatusFlags) {
  const int fd = static_cast<int>(file.open_handle());
  EXPECT_EQ(crt::fcntl(fd, crt::fcntl_cmd::setfd, FD_CLOEXEC), 0);
  EXPECT_EQ(crt::fcntl(fd, crt::fcntl_cmd::getfd), FD_CLOEXEC);
  const int status = crt::fcntl(fd, crt::fcntl_cmd::getfl);
  // The answer combines access mode and status flags, so the mode is masked out before comparing.
  EXPECT_EQ(status & O_ACCMODE, O_RDWR);
  EXPECT_EQ(crt::fcntl(fd, crt::fcntl_cmd::setfl, status | O_APPEND), 0);
  EXPECT_NE(crt::fcntl(fd, crt::fcntl_cmd::getfl) & O_APPEND, 0);

  // setlk is among the refused commands, although the next test shows that getlk works.
  struct refused_case {
    int handle;
    int command;
    int error;
  } refused[] = {
      {fd, 0, crt::err::inval},
      {fd, crt::fcntl_cmd::setlk, crt::err::inval},
      {fd, 8, crt::err::inval},
      {-1, crt::fcntl_cmd::getfd, crt::err::badf},
  };
  for (const refused_case& c : refused) {
    SCOPED_TRACE(c.command);
    errno = 0;
    EXPECT_EQ(crt::fcntl(c.handle, c.command, 0), -1);
    EXPECT_EQ(errno, c.error);
  }
  close(fd);
}

TEST_F(CrtFiles, FcntlQueryShowsAnotherHandlesLock) {
  const HFILE a = file.open_handle(), b = file.open_handle();
  // Asks whether bytes 0 to 99 could be locked exclusively. The call overwrites the description
  // with its answer, "unlock" meaning no conflict, so it is filled in again before later queries.
  crt::lock_description query{crt::lock_type::exclusive, crt::seek_origin::set, 0, 100};
  EXPECT_EQ(crt::fcntl(static_cast<int>(b), crt::fcntl_cmd::getlk, &query), 0);
  EXPECT_EQ(query.type, crt::lock_type::unlock);

  // The last byte is 50 + 0x7FFFFFFF - 1 = 2147483696, beyond a signed 32-bit offset. The answer
  // must still give the lock's own start and length, not just the part from 50 to 99 that meets
  // the query.
  ASSERT_EQ(lock(a, FILELOCK{50, 0x7FFFFFFF}, SEM_IMMEDIATE_RETURN, LOCK_SHARED), NO_ERROR);
  query = {crt::lock_type::exclusive, crt::seek_origin::set, 0, 100};
  EXPECT_EQ(crt::fcntl(static_cast<int>(b), crt::fcntl_cmd::getlk, &query), 0);
  EXPECT_EQ(query.type, crt::lock_type::shared);
  EXPECT_EQ(query.start, 50);
  EXPECT_EQ(query.length, 0x7FFFFFFF);
  // A shared query meets no conflict with a shared lock; the handle's own
  // lock never conflicts.
  query = {crt::lock_type::shared, crt::seek_origin::set, 0, 100};
  EXPECT_EQ(crt::fcntl(static_cast<int>(b), crt::fcntl_cmd::getlk, &query), 0);
  EXPECT_EQ(query.type, crt::lock_type::unlock);
  query = {crt::lock_type::exclusive, crt::seek_origin::set, 0, 100};
  EXPECT_EQ(crt::fcntl(static_cast<int>(a), crt::fcntl_cmd::getlk, &query), 0);
  EXPECT_EQ(query.type, crt::lock_type::unlock);

  errno = 0;
  EXPECT_EQ(crt::fcntl(static_cast<int>(b), crt::fcntl_cmd::getlk, nullptr), -1);
  EXPECT_EQ(errno, crt::err::inval);
  query.type = crt::lock_type::unlock;
  EXPECT_EQ(crt::fcntl(static_cast<int>(b), crt::fcntl_cmd::getlk, &query), -1);
  EXPECT_EQ(errno, crt::err::inval);
  close(static_cast<int>(a));
  close(static_cast<int>(b));
}

TEST_F(CrtFiles, LseekMovesAndReportsThePosition) {
  const int fd = static_cast<int>(file.open_handle());
  // Leaves the position at 10, the end of the data. The seeks then give 3, 3 + 2 = 5, 5 again for
  // a zero move, and 10 - 1 = 9.
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  EXPECT_EQ(crt::lseek(fd, 3, crt::seek_origin::set), 3);
  EXPECT_EQ(crt::lseek(fd, 2, crt::seek_origin::current), 5);
  EXPECT_EQ(crt::lseek(fd, 0, crt::seek_origin::current), 5);
  EXPECT_EQ(crt::lseek(fd, -1, crt::seek_origin::end), 9);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // One row for each cause: a bad handle, an unknown origin, a target before the start of the
  // file, and a pipe, which has no position.
  struct refused_case {
    int handle;
    long offset;
    int origin;
    int error;
  } refused[] = {
      {-1, 0, crt::seek_origin::current, crt::err::badf},
      {fd, 0, 3, crt::err::inval},
      {fd, -20, crt::seek_origin::set, crt::err::inval},
      {ends[0], 0, crt::seek_origin::current, crt::err::spipe},
  };
  for (const refused_case& c : refused) {
    SCOPED_TRACE(c.error);
    errno = 0;
    EXPECT_EQ(crt::lseek(c.handle, c.offset, c.origin), -1);
    EXPECT_EQ(errno, c.error);
  }
  for (int h : {fd, ends[0], ends[1]}) close(h);
}

}  // namespace
