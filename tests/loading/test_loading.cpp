// The library loaded and unloaded with the host's loader, by a program that
// does not link it: its init routine runs at load and sets nothing of the
// thread library up, a C runtime that fails to initialise is reported and
// refuses the library's calls, and loading and unloading over and over
// beside busy host threads breaks and leaks nothing.
#include <platform/crt.h>
#include <platform/faults.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_capture.h"
#include "eventually.h"

namespace {

using buildmark_call = char* (*)(char*);
using self_call = void* (*)();
using strlen_call = std::size_t (*)(const char*);

constexpr int RTLD_FRESH = RTLD_NOW | RTLD_LOCAL;

template <class Call>
Call entry(void* lib, const char* name) {
  return reinterpret_cast<Call>(dlvsym(lib, name, "TARNWELL_1"));
}

// Each case needs a process in which the library has not been loaded yet
// (ctest runs every case in a process of its own): once a thread has been
// adopted the library stays loaded.
bool library_loaded() { return dlopen(TARNWELL_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr; }
#define SKIP_UNLESS_FRESH() \
  if (library_loaded())     \
  GTEST_SKIP() << "the library is loaded already: run this case in a process of its own"

TEST(Loading, LoadSetsUpNoThreadLibrary) {
  SKIP_UNLESS_FRESH();
  void* lib = dlopen(TARNWELL_LIBRARY, RTLD_FRESH);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(*crt::thread_pointer_slot(), nullptr) << "thread 1 was adopted at load";
  // Adoption installs the library's catcher for every C runtime signal.
  EXPECT_EQ(crt::signal(crt::sig::usr1, crt::sig_dfl), crt::sig_dfl);
  EXPECT_EQ(dlclose(lib), 0);
}

// Once a thread is adopted, the library's catcher is in the C runtime's
// signal table: unloading the library would send the next signal into
// unmapped code.  So the library stays loaded, and a signal from outside
// still reaches the handler installed through it.
std::atomic<int> caught{0};
void count_signal(int) { caught.fetch_add(1); }

TEST(Loading, AdoptionKeepsTheLibraryLoaded) {
  SKIP_UNLESS_FRESH();
  using handler = void (*)(int);
  using signal_call = handler (*)(int, handler);
  void* lib = dlopen(TARNWELL_LIBRARY, RTLD_FRESH);
  ASSERT_NE(lib, nullptr) << dlerror();
  ASSERT_NE(entry<self_call>(lib, "pthread_self")(), nullptr);
  ASSERT_NE(entry<signal_call>(lib, "signal")(crt::sig::usr1, count_signal), crt::sig_err);
  ASSERT_EQ(dlclose(lib), 0);
  EXPECT_NE(dlopen(TARNWELL_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);

  ASSERT_EQ(crt::kill(crt::getpid(), crt::sig::usr1), 0);
  EXPECT_TRUE(test_support::eventually([] { return caught.load() == 1; }));
}

// The first call that needs the thread library, from thread 1 or from any
// other thread, stops the process with the fatal-error report; what needs no
// thread library (the build mark) still answers.
class FailedInit : public ::testing::TestWithParam<bool> {};

TEST_P(FailedInit, IsReportedAndRefusesTheThreadLibrary) {
  SKIP_UNLESS_FRESH();
  const bool from_other_thread = GetParam();
  const test_support::child_outcome outcome = test_support::run_in_child([from_other_thread] {
    platform::faults::fail_next(platform::faults::fault::crt_init, 1);
    void* lib = dlopen(TARNWELL_LIBRARY, RTLD_FRESH);
    if (lib == nullptr) return;
    char mark[21];
    if (entry<buildmark_call>(lib, "pthread_buildmark")(mark) != mark) return;
    const self_call self = entry<self_call>(lib, "pthread_self");
    if (from_other_thread) {
      std::thread([self] { self(); }).join();
    } else {
      self();
    }
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.standard_error,
            "TARNWELL: the C runtime could not be initialised; the library is unusable\n"
            "Fatal error 'C runtime initialisation failed' at line ? in file uthread_self "
            "(errno = ?)\n");
}

INSTANTIATE_TEST_SUITE_P(Caller, FailedInit, ::testing::Bool(), [](const auto& caller) {
  return caller.param ? "OtherThread" : "Thread1";
});

// One round of the loop below: what went wrong, or nothing.
std::string load_use_and_unload() {
  void* lib = dlopen(TARNWELL_LIBRARY, RTLD_FRESH);
  if (lib == nullptr) return dlerror();
  char mark[21];
  const char* answered = entry<buildmark_call>(lib, "pthread_buildmark")(mark);
  if (std::strcmp(answered, "Jul  7 2000 02:08:06") != 0) return "wrong build mark";
  if (entry<strlen_call>(lib, "strlen")(mark) != 20) return "the strlen forwarder miscounts";
  if (dlclose(lib) != 0) return dlerror();
  return "";
}

// Host threads keep the heap, the host's locks and thread start-up busy
// while the library comes and goes; each round checks that the library was
// really unloaded, so that every load runs the init routine afresh.
TEST(Loading, LoadAndUnloadInALoopBesideHostThreads) {
  SKIP_UNLESS_FRESH();
  constexpr int ROUNDS = 200;
  constexpr int WORKERS = 4;
  std::atomic<bool> stop{false};
  std::atomic<long> work{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < WORKERS; ++i) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        std::thread([&] {
          void* block = crt::malloc(256);
          crt::free(block);
          work.fetch_add(1);
        }).join();
      }
    });
  }

  // The workers are stopped and joined before any failure is reported.
  std::string failure;
  for (int round = 0; round < ROUNDS && failure.empty(); ++round) {
    failure = load_use_and_unload();
    if (failure.empty() && library_loaded()) failure = "the library stayed loaded";
    if (!failure.empty()) failure = "round " + std::to_string(round) + ": " + failure;
  }

  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(work.load(), 0);
}

}  // namespace
