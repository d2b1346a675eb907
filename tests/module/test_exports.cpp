#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tarnwell.h>

namespace {

std::vector<std::string> export_table() {
  std::ifstream in(TARNWELL_EXPORT_TABLE);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name;
    if (words >> name) names.push_back(name);
  }
  return names;
}

void* library() {
  void* handle = dlopen(TARNWELL_LIBRARY, RTLD_NOW);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

TEST(Exports, EveryNameOfTheTableHasTheTarnwellVersion) {
  void* lib = library();
  std::vector<std::string> names = export_table();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names)
    EXPECT_NE(dlvsym(lib, name.c_str(), "TARNWELL_1"), nullptr) << name;
}

TEST(Exports, UnversionedLookupsNeverFindTarnwell) {
  void* lib = library();
  // A plain dlsym skips non-default versions, so the host's definitions stay
  // in force for every reference that does not ask for TARNWELL_1.
  for (const char* name : {"pthread_mutex_lock", "pthread_create", "random", "signal"}) {
    void* ours = dlvsym(lib, name, "TARNWELL_1");
    ASSERT_NE(ours, nullptr) << name;
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), ours) << name;
  }
}

TEST(Exports, NamesOfOneEntryPointShareItsAddress) {
  void* lib = library();
  const std::vector<std::vector<const char*>> rows = {
      {"pthread_exit", "__endthread"},
      {"pthread_sigmask", "_sigprocmask", "__sigprocmask"},
      {"signal", "__signal"},
      {"_sigaction", "__sigaction"},
      {"_sigpending", "__sigpending"},
      {"_sigsuspend", "__sigsuspend"},
      {"_pause", "__pause"},
      {"raise", "__raise"},
      {"_fork", "__fork"},
  };
  for (const auto& row : rows) {
    void* entry = dlvsym(lib, row[0], "TARNWELL_1");
    ASSERT_NE(entry, nullptr) << row[0];
    for (const char* alias : row) EXPECT_EQ(dlvsym(lib, alias, "TARNWELL_1"), entry) << alias;
  }
}

TEST(Exports, InternalNamesStayHidden) {
  void* lib = library();
  for (const char* name : {"tarnwell_pthread_self", "tarnwell_random", "thread_list"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
}

}  // namespace
