// dlopen, dlsym, dlclose and dlerror: modules found and called, each
// failure's errno and message word for word, messages kept per thread and
// cut to their field, and successes that leave errno and the message alone.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "eventually.h"

namespace {

// The system hands the library module names of at most this many
// characters.
constexpr std::size_t NAME_LIMIT = 78;
// Counts characters without the closing NUL, so it can be compared with std::string::size.
constexpr std::size_t MESSAGE_LIMIT = 127;

// readlink writes no NUL, so the string is built from the length it returns. A failed read gives
// an empty directory.
std::string program_directory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// Resolves links and dots with realpath. If that fails the path comes back as given, so a
// comparison shows the unresolved text.
std::string full_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Copies the text out, because dlerror answers the same field each time and the next failure on
// this thread overwrites it.
std::string message() { return dlerror(); }

// Runs body on a thread made with pthread_create and waits for it, bounded.
void on_new_thread(std::function<void()> body) {
  // Set by the thread as its last act, so the wait below can tell a finished body from one that
  // hangs.
  std::atomic<bool> finished{false};
  struct start {
    std::function<void()>* body;
    std::atomic<bool>* finished;
  } arguments{&body, &finished};
  pthread_t thread = nullptr;
  // Only a lambda without captures converts to the plain function pointer that pthread_create
  // takes, so the body and the flag travel through the void* argument.
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* argument) -> void* {
                  auto* s = static_cast<start*>(argument);
                  (*s->body)();
                  s->finished->store(true);
                  return nullptr;
                },
                &arguments),
            0);
  // pthread_join has no time limit. Waiting for the flag first turns a body that never ends into a
  // failed assertion instead of a hung test.
  ASSERT_TRUE(test_support::eventually([&] { return finished.load(); }));
  EXPECT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(Dlopen, AModuleIsLoadedCalledAndClosedWithoutTouchingErrnoOrTheMessage) {
  // A failure on purpose, so that there is a text to preserve. If a later success cleared or
  // rewrote the message, the last comparison would show it.
  ASSERT_EQ(dlopen("TWDLNOSUCH", 0), nullptr);
  const std::string earlier = message();
  errno = 1234;
  void* module = dlopen("TWDLANSWER", RTLD_NOW);
  ASSERT_NE(module, nullptr);
  auto answer = reinterpret_cast<int (*)()>(dlsym(module, "twdl_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(dlclose(module), 0);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(message(), earlier);
}

// The name is quoted just as the caller gave it, whether it is a bare module name or a path with
// slashes.
TEST(Dlopen, AMissingModuleNamesItselfInTheOpeningForm) {
  struct missing_case {
    const char* name;
    const char* text;
  } cases[] = {
      {"TWDLNOSUCH", "error 2 opening module \"TWDLNOSUCH\""},
      {"/tarnwell-no-such-directory/libtwdl.so",
       "error 2 opening module \"/tarnwell-no-such-directory/libtwdl.so\""},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(dlopen(c.name, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(message(), c.text);
  }
}

// The module asked for does exist, but a library it needs does not. The message therefore names
// that library rather than TWDLNEEDSGONE, and says "loading" where a missing module says
// "opening".
TEST(Dlopen, AMissingDependencyIsNamedInTheLoadingForm) {
  errno = 0;
  EXPECT_EQ(dlopen("TWDLNEEDSGONE", 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(message(), "error 2 loading module \"libtwdlgone.so\"");
}

// Null and empty names fail alike, with the same error number and errno. Only the quoted part
// differs: null is spelled "(null)", while an empty name leaves nothing between the quotes.
TEST(Dlopen, ANullOrEmptyNameIsANameNotValid) {
  errno = 0;
  EXPECT_EQ(dlopen(nullptr, 0), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(message(), "error 38 opening module \"(null)\"");
  errno = 0;
  EXPECT_EQ(dlopen("", 0), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(message(), "error 38 opening module \"\"");
}

TEST(Dlsym, AHandleThatIsNoModuleIsInvalid) {
  void* module = dlopen("TWDLANSWER", 0);
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(dlclose(module), 0);
  // The message gives the handle's value in decimal. It is worked out from the pointer at run
  // time, since the address of a loaded module is not known beforehand.
  const std::string closed_text =
      "invalid module handle " + std::to_string(reinterpret_cast<std::uintptr_t>(module));
  // One handle was never a module, the other was valid until the dlclose above. Both must be
  // refused in the same form, so a closed handle gets no special treatment.
  struct handle_case {
    void* handle;
    std::string text;
  } cases[] = {
      {reinterpret_cast<void*>(12345), "invalid module handle 12345"},
      {module, closed_text},
  };
  for (const handle_case& c : cases) {
    SCOPED_TRACE(c.text);
    errno = 0;
    EXPECT_EQ(dlsym(c.handle, "twdl_answer"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(message(), c.text);
  }
}

TEST(Dlsym, AMissingNameIsNamedWithTheModulesFullPath) {
  void* module = dlopen("TWDLANSWER", 0);
  ASSERT_NE(module, nullptr);
  // The path is cut to 78 characters before it goes into the message, apart from the message's own
  // limit of 127.
  const std::string path =
      full_path(program_directory() + "/libTWDLANSWER.so").substr(0, NAME_LIMIT);
  // puts is reachable through the module but is the C library's, not its.
  for (const char* name : {"twdl_nothing", "puts"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(dlsym(module, name), nullptr);
    EXPECT_EQ(errno, ENOSYS);
    // With "twdl_nothing" and a path of the full 78 characters the text has 13 + 12 + 13 + 78 + 1
    // = 117 characters, so the cut at 127 does not bite for these names.
    EXPECT_EQ(message(), ("no function \"" + std::string(name) + "\" in module \"" + path + "\"")
                             .substr(0, MESSAGE_LIMIT));
  }
  EXPECT_EQ(dlclose(module), 0);
}

TEST(Dlsym, AMessageTooLongForItsFieldIsCutAt127Characters) {
  void* module = dlopen("TWDLANSWER", 0);
  ASSERT_NE(module, nullptr);
  const std::string name(200, 'p');
  EXPECT_EQ(dlsym(module, name.c_str()), nullptr);
  // The opening words up to and including the quote take 13 characters, which leaves room for 127
  // - 13 = 114 of the 200 letters. The closing quote and the module's path are lost.
  const std::string expected = "no function \"" + name.substr(0, MESSAGE_LIMIT - 13);
  EXPECT_EQ(message(), expected);
  EXPECT_EQ(message().size(), MESSAGE_LIMIT);
  // A name that is the previous message itself.
  EXPECT_EQ(dlopen(dlerror(), 0), nullptr);
  // The name passed in lies in the very field that the new message is written to. The opening
  // words and a name of 127 characters overrun the field, so the result is cut to 127 again.
  EXPECT_EQ(message().size(), MESSAGE_LIMIT);
  // rfind from position 0 matches only at the start, so this shows that the old "no function" text
  // was replaced. The error number is left open.
  EXPECT_EQ(message().rfind("error ", 0), 0u) << message();
  EXPECT_EQ(dlclose(module), 0);
}

TEST(Dlerror, EachThreadKeepsItsOwnMessage) {
  EXPECT_EQ(dlopen("TWDLMAIN", 0), nullptr);
  // Main's failure comes before the other threads start, and its text must still be there after
  // theirs.
  const char* const main_text = dlerror();
  EXPECT_EQ(dlerror(), main_text) << "the same field every time";
  on_new_thread([] {
    EXPECT_NE(dlerror(), nullptr);
    EXPECT_STREQ(dlerror(), "") << "a thread that never failed";
  });
  // Threads failing at once, each with its own name, never see another's.
  constexpr int threads = 4, rounds = 200;
  std::atomic<int> mixed{0};
  std::atomic<int> finished{0};
  pthread_t workers[threads];
  for (int i = 0; i < threads; ++i) {
    // The name belongs to the worker, which deletes it after its last round. A separate string for
    // each worker also keeps the loop variable i from being shared.
    auto* own_name = new std::string("TWDLWORKER" + std::to_string(i));
    ASSERT_EQ(pthread_create(
                  &workers[i], nullptr,
                  [](void* argument) -> void* {
                    auto* name = static_cast<std::string*>(argument);
                    const std::string text = "error 2 opening module \"" + *name + "\"";
                    for (int round = 0; round < rounds; ++round) {
                      dlopen(name->c_str(), 0);
                      // Compares the characters, not the pointers. A mismatch returns the non-null
                      // argument, which the joining loop counts as a mixed message.
                      if (text != dlerror()) return argument;
                    }
                    delete name;
                    return nullptr;
                  },
                  own_name),
              0);
  }
  for (pthread_t worker : workers) {
    // Starts out non-null, so that a join that stores no result counts as a failure too.
    void* failed = reinterpret_cast<void*>(1);
    EXPECT_EQ(pthread_join(worker, &failed), 0);
    if (failed != nullptr) mixed.fetch_add(1);
    finished.fetch_add(1);
  }
  EXPECT_EQ(finished.load(), threads);
  EXPECT_EQ(mixed.load(), 0);
  // The 4 workers fail up to 200 times each, yet none of those messages may replace the main
  // thread's.
  EXPECT_STREQ(dlerror(), "error 2 opening module \"TWDLMAIN\"");
}

// Unlike dlsym, which reports the handle 12345 through errno and the message, dlclose gives the
// failure only as its return value.
TEST(Dlclose, ABadHandleAnswersTheSystemsCodeAndTouchesNothing) {
  EXPECT_EQ(dlopen("TWDLNOSUCH", 0), nullptr);
  const std::string earlier = message();
  errno = 1234;
  EXPECT_EQ(dlclose(reinterpret_cast<void*>(12345)), 6);
  EXPECT_EQ(dlclose(nullptr), 6);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(message(), earlier);
}

}  // namespace
