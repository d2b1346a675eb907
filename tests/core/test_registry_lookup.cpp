// Lookups of a pthread_t by every call that takes one.  A handle that is
// not a record on the live list answers as "no such thread", and the
// lookup never reads what such a handle points at: under the address
// sanitizer a read of a freed block stops the test.  A record that merely
// looks like a live one (a byte copy) is no record either.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library_threads.h"

#include <tarnwell.h>

#include "core/thread_record.h"

namespace {

using test_support::start_thread;

void* answer_argument(void* argument) { return argument; }

// The calls that look a live thread up; each answers true when the lookup
// refused the handle as no thread.
struct lookup_call {
  const char* name;
  bool (*refuses)(pthread_t);
};

bool failed_with(int result, int error) { return result == -1 && errno == error; }

const lookup_call live_lookups[] = {
    {"pthread_kill", [](pthread_t t) { return pthread_kill(t, 0) == ESRCH; }},
    {"pthread_getprio",
     [](pthread_t t) {
       errno = 0;
       return failed_with(pthread_getprio(t), EINVAL);
     }},
    {"pthread_setprio",
     [](pthread_t t) {
       errno = 0;
       return failed_with(pthread_setprio(t, 64), ESRCH);
     }},
    {"pthread_suspend_np",
     [](pthread_t t) {
       errno = 0;
       return failed_with(pthread_suspend_np(t), ESRCH);
     }},
    {"pthread_resume_np",
     [](pthread_t t) {
       errno = 0;
       return failed_with(pthread_resume_np(t), ESRCH);
     }},
};

// join and detach find records on either list.
const lookup_call any_lookups[] = {
    {"pthread_join",
     [](pthread_t t) {
       errno = 0;
       return failed_with(pthread_join(t, nullptr), ESRCH);
     }},
    {"pthread_detach",
     [](pthread_t t) {
       errno = 0;
       pthread_t copy = t;
       return failed_with(pthread_detach(&copy), ESRCH);
     }},
};

// Threads that wait, blocked on a mutex the test holds, until told to end.
class resting_threads {
 public:
  explicit resting_threads(int count) {
    pthread_mutex_init(&gate_, nullptr);
    pthread_mutex_lock(&gate_);
    for (int i = 0; i < count; ++i) {
      threads_.push_back(start_thread([this] {
        pthread_mutex_lock(&gate_);
        pthread_mutex_unlock(&gate_);
      }));
    }
  }
  resting_threads(const resting_threads&) = delete;
  resting_threads& operator=(const resting_threads&) = delete;
  ~resting_threads() {
    pthread_mutex_unlock(&gate_);
    for (pthread_t thread : threads_) test_support::join(thread);
    pthread_mutex_destroy(&gate_);
  }
  const std::vector<pthread_t>& threads() const { return threads_; }

 private:
  pthread_mutex_t gate_;
  std::vector<pthread_t> threads_;
};

// Handles that name no record: each made fresh for every call.
struct handle_case {
  const char* name;
  pthread_t (*make)(pthread_t live);
};

const handle_case no_records[] = {
    {"into_a_live_record",
     [](pthread_t live) {
       return reinterpret_cast<pthread_t>(reinterpret_cast<char*>(live) + sizeof(void*) * 2);
     }},
    {"just_past_a_live_record", [](pthread_t live) { return live + 1; }},
    {"freed_block",
     [](pthread_t) {
       void* block = std::malloc(sizeof(thread_record));
       // Taken through a volatile, so that the compiler sees no use of a freed pointer.
       volatile std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
       std::free(block);
       return reinterpret_cast<pthread_t>(address);
     }},
    {"copy_of_a_live_record",
     [](pthread_t live) {
       // Kept for the life of the test process, as a record would be.
       auto* copy = static_cast<thread_record*>(std::malloc(sizeof(thread_record)));
       std::memcpy(static_cast<void*>(copy), static_cast<const void*>(live), sizeof(thread_record));
       return copy;
     }},
};

TEST(RegistryLookup, AHandleThatIsNoRecordIsNoThreadToEveryCall) {
  resting_threads resting(1);
  const pthread_t live = resting.threads().front();
  for (const handle_case& handle : no_records) {
    for (const lookup_call& call : live_lookups) {
      EXPECT_TRUE(call.refuses(handle.make(live))) << call.name << " of " << handle.name;
    }
    for (const lookup_call& call : any_lookups) {
      EXPECT_TRUE(call.refuses(handle.make(live))) << call.name << " of " << handle.name;
    }
  }
  // The live thread itself is found.
  EXPECT_EQ(pthread_kill(live, 0), 0);
  EXPECT_GE(pthread_getprio(live), 0);
}

TEST(RegistryLookup, AnEndedThreadIsNoLiveThreadButStaysJoinable) {
  void* const value = reinterpret_cast<void*>(0x2611);
  pthread_t ended = nullptr;
  ASSERT_EQ(pthread_create(&ended, nullptr, answer_argument, value), 0);
  void* got = nullptr;
  ASSERT_EQ(pthread_join(ended, &got), 0);
  for (const lookup_call& call : live_lookups) EXPECT_TRUE(call.refuses(ended)) << call.name;
  got = nullptr;
  EXPECT_EQ(pthread_join(ended, &got), 0);
  EXPECT_EQ(got, value);
  pthread_t handle = ended;
  EXPECT_EQ(pthread_detach(&handle), 0);
}

// Far more threads than a small index holds at first, ended and living:
// the old ones are found as well as the newest.
TEST(RegistryLookup, EveryRecordIsFoundAmongManyAsTheNewestIs) {
  constexpr int LIVE = 300;
  constexpr int ENDED = 900;
  std::vector<pthread_t> ended;
  for (int i = 0; i < ENDED; ++i) {
    pthread_t thread = nullptr;
    ASSERT_EQ(pthread_create(&thread, nullptr, answer_argument,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1))),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    ended.push_back(thread);
  }
  resting_threads live(LIVE);
  for (pthread_t thread : live.threads()) EXPECT_EQ(pthread_kill(thread, 0), 0);
  for (std::size_t i = 0; i < ended.size(); ++i) {
    EXPECT_EQ(pthread_kill(ended[i], 0), ESRCH) << i;
    void* got = nullptr;
    EXPECT_EQ(pthread_join(ended[i], &got), 0) << i;
    EXPECT_EQ(got, reinterpret_cast<void*>(static_cast<std::uintptr_t>(i + 1))) << i;
  }
}

}  // namespace
