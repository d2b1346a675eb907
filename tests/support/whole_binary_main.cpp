// The test programs' main.  So much of the library is process-wide (thread
// 1's adoption, the key table, installed handlers, the alarm thread) that
// every case is written to run in a process of its own, as ctest runs it.
// A program run whole, without a filter, therefore runs each of its cases
// in a child process of its own and sums them up, so that no case sees
// what an earlier one left behind.  With a filter (ctest gives one per
// case), or when listing, the cases run here as usual.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char CHILD_MARK[] = "TARNWELL_TEST_CASE_CHILD";

bool runs_as_usual() {
  return std::getenv(CHILD_MARK) != nullptr || GTEST_FLAG_GET(list_tests) ||
         GTEST_FLAG_GET(filter) != "*";
}

std::vector<std::string> every_case() {
  std::vector<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      const std::string name = std::string(info.test_suite_name()) + "." + info.name();
      if (name.find("DISABLED_") == std::string::npos) names.push_back(name);
    }
  }
  return names;
}

// True when the case passed (or skipped) in its own process.
bool run_in_own_process(const std::string& name, const std::vector<char*>& arguments) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setenv(CHILD_MARK, "1", 1);
    std::string filter = "--gtest_filter=" + name;
    std::vector<char*> argv{arguments[0], filter.data()};
    for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i]);
    argv.push_back(nullptr);
    // By its own path, not /proc/self/exe: the host names the process (and
    // the threads that inherit its name) after the file it ran.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) _exit(127);
    path[length] = '\0';
    execv(path, argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Kept before InitGoogleTest takes out the flags it knows: the children
  // get the same ones.
  std::vector<char*> arguments(argv, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  if (runs_as_usual()) return RUN_ALL_TESTS();

  std::vector<std::string> failed;
  const std::vector<std::string> cases = every_case();
  for (const std::string& name : cases) {
    if (!run_in_own_process(name, arguments)) failed.push_back(name);
  }
  std::printf("\n[==========] %zu cases, each in a process of its own\n", cases.size());
  for (const std::string& name : failed) std::printf("[  FAILED  ] %s\n", name.c_str());
  std::printf("%zu passed, %zu failed\n", cases.size() - failed.size(), failed.size());
  return failed.empty() ? 0 : 1;
}
